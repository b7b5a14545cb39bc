#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// A failed pairing step; thrown by both ends and sent to the phone as an
// error message carrying the raw value.
class PairingFailure : public std::exception {
public:
    enum class Code : std::uint8_t {
        version = 1,
        notPaired,
        closed,
        badProof,
        tooManyAttempts,
        malformed,
        sasRejected,
        sasTimeout,
    };
    using enum Code;

    explicit PairingFailure(Code code) noexcept : code_(code) {}

    constexpr Code code() const noexcept { return code_; }
    constexpr std::uint8_t rawValue() const noexcept { return static_cast<std::uint8_t>(code_); }
    // Exactly 1 to 8.
    static std::optional<PairingFailure> fromRaw(std::uint8_t raw) noexcept {
        if (raw < 1 || raw > 8) return std::nullopt;
        return PairingFailure(static_cast<Code>(raw));
    }

    const char* what() const noexcept override { return name(code_).data(); }
    std::string describe() const { return std::string(name(code_)); }

    static constexpr std::string_view name(Code code) noexcept {
        switch (code) {
        case version: return "version";
        case notPaired: return "notPaired";
        case closed: return "closed";
        case badProof: return "badProof";
        case tooManyAttempts: return "tooManyAttempts";
        case malformed: return "malformed";
        case sasRejected: return "sasRejected";
        case sasTimeout: return "sasTimeout";
        }
        return "unknown";
    }

    friend constexpr bool operator==(const PairingFailure& a, const PairingFailure& b) noexcept {
        return a.code_ == b.code_;
    }
    friend constexpr bool operator==(const PairingFailure& a, Code b) noexcept { return a.code_ == b; }

private:
    Code code_;
};

} // namespace rede
