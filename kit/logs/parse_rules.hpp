#pragma once

#include <cstdint>

namespace rede {

// What the parsers make of a log's bytes, as one number carried by every
// parse checkpoint. Raise it with every change that makes a parser turn the
// same lines into other tasks or another state: a checkpoint saved under
// other rules is then read again from the log's first byte instead of being
// resumed. tests/logs/parse_rules_test.cpp pins what these rules make of the
// fixtures and fails when that changes while this number does not.
inline constexpr std::int64_t parseRulesRevision = 3;

} // namespace rede
