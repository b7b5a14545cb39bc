/*
 * Checks that a log line built with << reaches its sink as one joined text, and that severities
 * the sink does not show are held back. Two sinks record what arrives: a capturing one from the
 * test support code and WarningsOnly below. The system log test asks shows() alone and writes
 * nothing.
 */
#include "kit/platform/diagnostics.hpp"

#include "support/capturing_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rede {
namespace {

constexpr DiagnosticCategory tests{"rede.tests"};

// Shows warnings only, and counts what reaches it.
class WarningsOnly final : public Diagnostics {
public:
    // Decides what may reach write(), so a hidden line that still arrived there would appear in
    // written.
    bool shows(DiagnosticCategory, Severity severity) const override { return severity == Severity::warning; }
    void write(DiagnosticCategory category, Severity severity, std::string_view text) override {
        written.push_back(std::string(category.name) + " " + std::to_string(int(severity)) + " " + std::string(text));
    }
    std::vector<std::string> written;
};

TEST(Diagnostics, ALineJoinsItsPartsWithSpacesAndIsWrittenOnceWhenTheStatementEnds) {
    test::CapturingDiagnostics diagnostics;
    const std::string path = "/home/ada/.codex/sessions";
    // The bracketed word is joined by + beforehand and so counts as one part, which is why no
    // space appears inside the brackets.
    diagnostics.warning(tests) << "cannot watch" << path << "(" + std::string("denied") + ")" << std::uint64_t{42} << -7
                               << true;
    diagnostics.debug(tests) << "state" << 2;
    const auto entries = diagnostics.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, "rede.tests");
    EXPECT_EQ(entries[0].severity, Severity::warning);
    EXPECT_EQ(entries[0].text, "cannot watch /home/ada/.codex/sessions (denied) 42 -7 true");
    EXPECT_EQ(entries[1].severity, Severity::debug);
    EXPECT_EQ(entries[1].text, "state 2");
}

TEST(Diagnostics, HiddenSeveritiesNeverReachTheSink) {
    WarningsOnly diagnostics;
    diagnostics.debug(tests) << "a debug line" << 1;
    diagnostics.info(tests) << "an info line";
    diagnostics.warning(tests) << "a warning";
    // Comparing the whole list also proves that nothing else arrived; the 2 is the numeric value
    // of Severity::warning.
    EXPECT_EQ(diagnostics.written, std::vector<std::string>{"rede.tests 2 a warning"});
}

TEST(Diagnostics, TheSystemLogShowsInfoAndWarningsButNoDebugLines) {
    const SyslogDiagnostics syslog;
    EXPECT_FALSE(syslog.shows(tests, Severity::debug));
    EXPECT_TRUE(syslog.shows(tests, Severity::info));
    EXPECT_TRUE(syslog.shows(tests, Severity::warning));
}

} // namespace
} // namespace rede
