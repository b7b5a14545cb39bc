#pragma once

#include <string>
#include <string_view>

namespace rede {

// Low-level pieces of compact JSON writing, for hand-written JSON on hot paths.

// Appends `utf8` as a JSON string: '"' and '\' escaped, control characters
// below U+0020 as \b \f \n \r \t or \u00XX; "/" and non-ASCII text stay raw.
void appendJSONString(std::string& out, std::string_view utf8);

// Appends a number: integral values of magnitude below 2^63 as plain integers
// (−0 as 0), anything else in its shortest round-trip form, which for a
// magnitude of 2^63 or more always has an exponent. A NaN or infinity has no
// JSON form and throws std::domain_error, leaving `out` unchanged.
void appendJSONNumber(std::string& out, double value);

} // namespace rede
