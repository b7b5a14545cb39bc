/*
 * Builds the folders that three agents log to under one home folder, and writes log lines in each
 * agent's JSON shape. Constructing the object creates the folders; a test then passes strings from
 * the static builders to append, and calls grant for the roots the application may read. The
 * object holds nothing but the home path, so tests can delete, truncate or rename the files
 * between calls.
 */
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace rede::test {

// The agents' log folders in a user's home, the lines agents append to them
// (stamped now, so their tasks are fresh), and the grants the application
// keeps of them.
class AgentLogs {
public:
    explicit AgentLogs(std::filesystem::path home) : home_(std::move(home)) {
        // Creating the innermost folders creates the roots too, which grant needs to exist;
        // folders already there are left as they are.
        std::filesystem::create_directories(claudeFolder());
        std::filesystem::create_directories(codexFolder());
        std::filesystem::create_directories(cursorFolder());
    }

    std::filesystem::path claudeRoot() const { return home_ / ".claude/projects"; }
    std::filesystem::path codexRoot() const { return home_ / ".codex/sessions"; }
    std::filesystem::path claudeFolder() const { return claudeRoot() / "-home-ada-proj"; }
    // The date in the path is fixed and does not follow the clock, unlike the stamps inside the
    // lines.
    std::filesystem::path codexFolder() const { return codexRoot() / "2026/12/17"; }
    std::filesystem::path cursorRoot() const { return home_ / ".cursor/projects"; }
    std::filesystem::path cursorFolder() const { return cursorRoot() / "home-ada-proj/agent-transcripts"; }
    std::filesystem::path cursorLog() const { return cursorFolder() / "6f1c2a9e-cursor.jsonl"; }
    std::filesystem::path claudeLog(std::string_view session = "c-session-1") const {
        return claudeFolder() / (std::string(session) + ".jsonl");
    }
    // Another session name gives another file in the same folder, which is how a test gets several
    // logs side by side.
    std::filesystem::path codexLog(std::string_view session = "rollout-x-session-1") const {
        return codexFolder() / (std::string(session) + ".jsonl");
    }

    // The grant file as the application writes it: the folder's canonical
    // path, readable by the user only.
    void grant(std::string_view agent, const std::filesystem::path& folder,
               const std::filesystem::path& dataHome) const {
        const auto directory = dataHome / "ved.iver.uva/LogDirectories";
        std::filesystem::create_directories(directory);
        const auto file = directory / (std::string(agent) + ".bookmark");
        // canonical throws if the folder does not exist. The unnamed stream closes at the end of
        // this statement, so the whole path is written before the mode is set, and a repeated
        // grant replaces the old one.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::filesystem::canonical(folder).string();
        ::chmod(file.c_str(), 0600);
    }
    // Cursor is left out; a test that wants it granted calls grant itself.
    void grantBoth(const std::filesystem::path& dataHome) const {
        grant("claude", claudeRoot(), dataHome);
        grant("codex", codexRoot(), dataHome);
    }

    static std::string now(int secondsAgo = 0) {
        // Subtracts whole seconds: at 12:01:06 UTC, now(66) gives a stamp ending in T12:00:00Z.
        const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - secondsAgo;
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return text;
    }

    // The prompt goes into the JSON unescaped, so it must hold no quotes, backslashes or line
    // breaks. The same holds for the other builders' arguments.
    static std::string claudePrompt(std::string_view prompt, std::string_view uuid) {
        return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + std::string(prompt) +
               "\"},\"uuid\":\"" + std::string(uuid) + "\",\"timestamp\":\"" + now() +
               "\",\"cwd\":\"/home/ada/proj\"}\n";
    }
    // The call's id is derived from the uuid: "a2" gives "t-a2".
    static std::string claudeToolUse(std::string_view tool, std::string_view uuid) {
        return "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\","
               "\"id\":\"t-" +
               std::string(uuid) + "\",\"name\":\"" + std::string(tool) +
               "\",\"input\":{\"command\":\"ls\"}}],\"stop_reason\":\"tool_use\"},\"uuid\":\"" + std::string(uuid) +
               "\",\"timestamp\":\"" + now() + "\",\"cwd\":\"/home/ada/proj\"}\n";
    }
    // A larger secondsAgo makes an older prompt, so a test can put its tasks in a known order of
    // time.
    static std::string codexPrompt(std::string_view prompt, int secondsAgo = 0) {
        return "{\"timestamp\":\"" + now(secondsAgo) +
               "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\","
               "\"message\":\"" +
               std::string(prompt) + "\"}}\n";
    }
    // The arguments value is a string that itself contains JSON, here an empty object.
    static std::string codexToolCall(std::string_view tool, std::string_view callID) {
        return "{\"timestamp\":\"" + now() +
               "\",\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\","
               "\"name\":\"" +
               std::string(tool) + "\",\"arguments\":\"{}\",\"call_id\":\"" + std::string(callID) + "\"}}\n";
    }

    // This line has no timestamp field; the time stands inside the message text, ahead of the
    // query.
    static std::string cursorPrompt(std::string_view prompt) {
        return "{\"role\":\"user\",\"message\":{\"content\":\"<timestamp>" + now() + "</timestamp><user_query>" +
               std::string(prompt) + "</user_query>\"}}\n";
    }

    // Creates the file if it is missing, though not its folder. The text is written as given,
    // without an added line break, so a caller can join several lines or stop partway through one.
    static void append(const std::filesystem::path& log, const std::string& lines) {
        std::ofstream(log, std::ios::binary | std::ios::app) << lines;
    }

private:
    std::filesystem::path home_;
};

} // namespace rede::test
