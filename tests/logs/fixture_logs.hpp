#pragma once

#include "kit/model/rede_task.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rede::test {

// The replayable logs; fixture_logs_test.cpp describes their lines.
inline std::filesystem::path fixtureLogFolder() {
    return std::filesystem::path(REDE_SOURCE_DIR) / "tests/logs/fixtures";
}

// A "#! agent … | session …" line: the log that follows and its parser.
struct FixtureHeader {
    Agent agent;
    std::string session;
};

// Absent for any other line, and for a header without a known agent.
inline std::optional<FixtureHeader> fixtureHeader(std::string_view line) {
    if (!line.starts_with("#! ")) return std::nullopt;
    line.remove_prefix(3);
    std::optional<Agent> agent;
    std::string session = "session";
    while (true) {
        const auto end = line.find(" | ");
        const auto item = line.substr(0, end);
        const auto space = item.find(' ');
        const auto key = item.substr(0, space);
        const auto value = space == std::string_view::npos ? std::string_view() : item.substr(space + 1);
        if (key == "agent") agent = agentFromRawValue(value);
        if (key == "session") session = value;
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 3);
    }
    if (!agent) return std::nullopt;
    return FixtureHeader{*agent, session};
}

} // namespace rede::test
