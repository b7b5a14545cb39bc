#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Decides which user-role text is a usable task title. Shared by the log
// parser and the views, so both agree on what a prompt is.
namespace TaskTitle {
inline constexpr std::string_view unavailable = "任务（标题暂不可用）";
inline constexpr std::string_view interrupted = "本轮被用户中断";
inline constexpr std::size_t limit = 80;

// The third is what Claude Code writes when the user stops a tool call;
// it is not a prefix form of the first.
inline constexpr std::array<std::string_view, 3> interruptionMarkers{
    "[Request interrupted by user]",
    "[Request interrupted by the user]",
    "[Request interrupted by user for tool use]",
};

inline constexpr std::array<std::string_view, 23> injectedPrefixes{
    "<environment_context>",
    "# AGENTS.md",
    "<permissions instructions>",
    "<turn_aborted>",
    "<user_instructions>",
    "<local-command-caveat>",
    "<local-command-stdout>",
    "<local-command-stderr>",
    "<command-name>",
    "<command-message>",
    "<command-args>",
    "<system-reminder>",
    "<task-notification>",
    "<external_codex_apps_open_page>",
    "<bash-input>",
    "<bash-stdout>",
    "<bash-stderr>",
    "Background (from the session",
    "The background shell command",
    "The beginning of the above subagent result",
    "The above subagent result",
    "A subagent has completed",
    "Briefly inform the user about the task result",
};

// The non-empty pieces between newline characters, as views into `text`.
std::vector<std::string_view> lines(std::string_view text);
// The first non-blank line, trimmed; a view into `text` (empty when none).
// The clean form of a clean form is itself.
std::string_view clean(std::string_view text);
bool isInterruption(std::string_view text);
bool isNoise(std::string_view text);
std::optional<std::string> candidate(std::optional<std::string_view> text);
std::string displayTitle(std::string_view title);

// Prefix test by whole characters: the prefix must not end inside a
// character of `text` (a combining mark after it makes it no prefix).
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);
} // namespace TaskTitle

} // namespace rede
