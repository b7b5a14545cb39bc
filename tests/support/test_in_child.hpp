#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rede::test {

struct ChildOutcome {
    int exitCode = -1; // -1: it did not exit normally
    std::string standardError;
};

// Runs one test of this very program (`Suite.DISABLED_Name` runs too) in a
// fresh process, as a user would start a program: no QT_LOGGING_RULES, plus
// `environment` ("NAME=value" each). What it writes to standard error comes
// back whole.
ChildOutcome runTestInChild(std::string_view test, const std::vector<std::string>& environment = {});

} // namespace rede::test
