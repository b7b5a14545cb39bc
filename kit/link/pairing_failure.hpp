/*
 * Gives each pairing failure a one-byte code that can be thrown on one end and sent to the other.
 * The sender takes the byte from rawValue, and the receiver rebuilds the failure with fromRaw and
 * throws it.
 */
#pragma once

#include "kit/platform/coded_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace rede {

enum class PairingFailureCode : std::uint8_t {
    // These values travel between devices, so existing codes must keep their numbers. Counting on
    // from 1, sasTimeout is 8.
    version = 1,
    notPaired,
    closed,
    badProof,
    tooManyAttempts,
    malformed,
    sasRejected,
    sasTimeout,
};

// A failed pairing step; thrown by both ends and sent to the phone as an
// error message carrying the raw value.
class PairingFailure : public CodedError<PairingFailure, PairingFailureCode> {
public:
    using enum PairingFailureCode;
    using CodedError::CodedError;

    constexpr std::uint8_t rawValue() const noexcept { return static_cast<std::uint8_t>(code()); }
    // Exactly 1 to 8.
    static std::optional<PairingFailure> fromRaw(std::uint8_t raw) noexcept {
        // The bounds are the first and last code and must follow the enum; 0 and 9 give no
        // failure.
        if (raw < 1 || raw > 8) return std::nullopt;
        return PairingFailure(static_cast<Code>(raw));
    }

    static constexpr std::string_view name(Code code) noexcept {
        switch (code) {
        case version:
            return "version";
        case notPaired:
            return "notPaired";
        case closed:
            return "closed";
        case badProof:
            return "badProof";
        case tooManyAttempts:
            return "tooManyAttempts";
        case malformed:
            return "malformed";
        case sasRejected:
            return "sasRejected";
        case sasTimeout:
            return "sasTimeout";
        }
        // Reached only by a value that is no enumerator. With no default case, compilers can warn
        // when a new code lacks a name.
        return "unknown";
    }
};

} // namespace rede
