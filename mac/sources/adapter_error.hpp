#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rede {

// The one failure of a task source: it cannot focus a task's window.
class AdapterError : public std::exception {
public:
    enum class Code : std::uint8_t { notImplemented };
    using enum Code;

    explicit AdapterError(Code code) noexcept : code_(code) {}

    constexpr Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return "notImplemented"; }
    std::string describe() const { return what(); }

    friend constexpr bool operator==(const AdapterError& a, const AdapterError& b) noexcept {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

} // namespace rede
