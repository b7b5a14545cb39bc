#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rede::test {

// 2026-01-05T12:00:00Z, as seconds since 2001-01-01: the clock tests set
// beside the lines below, so their tasks are fresh.
inline constexpr double logNoon = 789'307'200.0;

// "2026-01-05T12:MM:SSZ" for a second of that hour.
inline std::string logTime(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-05T12:%02d:%02dZ", (second / 60) % 60, second % 60);
    return text;
}

// A Codex record stamped `timestamp` that begins a task titled `prompt`,
// with its newline.
inline std::string codexPromptAt(std::string_view timestamp, std::string_view prompt) {
    return "{\"timestamp\":\"" + std::string(timestamp) +
           "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\","
           "\"message\":\"" +
           std::string(prompt) + "\"}}\n";
}

inline std::string codexPrompt(std::string_view prompt, int second = 0) {
    return codexPromptAt(logTime(second), prompt);
}

// A Codex record stamped `timestamp` that finishes the open task as done.
inline std::string codexCompleteAt(std::string_view timestamp) {
    return "{\"timestamp\":\"" + std::string(timestamp) +
           "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"task_complete\"}}\n";
}

inline std::string codexComplete(int second = 0) { return codexCompleteAt(logTime(second)); }

// A Claude Code record that begins a task titled `prompt`.
inline std::string claudePrompt(std::string_view prompt, std::string_view uuid, int second = 0) {
    return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + std::string(prompt) +
           "\"},\"uuid\":\"" + std::string(uuid) + "\",\"timestamp\":\"" + logTime(second) +
           "\",\"cwd\":\"/home/ada/proj\"}\n";
}

} // namespace rede::test
