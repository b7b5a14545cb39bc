#pragma once

#include <exception>
#include <string>

namespace rede {

// The textual description of a failure as the status line shows it after
// its prefix. Our error types describe themselves by their case name;
// anything else gives its what().
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);

} // namespace rede
