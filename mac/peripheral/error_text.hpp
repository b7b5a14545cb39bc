#pragma once

#include <exception>
#include <string>

namespace rede {

// The textual description of a failure as the status line shows it after
// its prefix: its what(), which for our own errors is their describe() (the
// case name of a CodedError, the status text of a KeychainError).
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);

} // namespace rede
