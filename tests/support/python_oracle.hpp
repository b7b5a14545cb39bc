#pragma once

#include <string>
#include <string_view>

namespace rede::test::oracle {

// Runs a Python 3 script with `input` on its standard input and returns what
// it printed; std::runtime_error when it cannot run or exits non-zero.
std::string runPython(std::string_view script, std::string_view input = {});

} // namespace rede::test::oracle
