/*
 * Gives each protocol failure a code and a fixed text name, and passes both the class and the enum
 * to CodedError, so a thrower can write ProtocolError(ProtocolError::malformed).
 */
#pragma once

#include "kit/platform/coded_error.hpp"

#include <cstdint>
#include <string_view>

namespace rede {

enum class ProtocolErrorCode : std::uint8_t {
    invalidTask,
    malformed,
    unsupportedVersion,
    gap,
    ambiguousID,
    timeout,
    tooLarge,
    encryptionRequired,
    replay,
    counterExhausted,
};

// The one error type of the task model, the codecs, framing and the cipher.
class ProtocolError : public CodedError<ProtocolError, ProtocolErrorCode> {
public:
    using enum ProtocolErrorCode;
    using CodedError::CodedError;

    // The views point to string literals, so they stay valid after the error object is gone.
    static constexpr std::string_view name(Code code) noexcept {
        // Without a default case, compilers can warn when a new code has no name.
        switch (code) {
        case invalidTask:
            return "invalidTask";
        case malformed:
            return "malformed";
        case unsupportedVersion:
            return "unsupportedVersion";
        case gap:
            return "gap";
        case ambiguousID:
            return "ambiguousID";
        case timeout:
            return "timeout";
        case tooLarge:
            return "tooLarge";
        case encryptionRequired:
            return "encryptionRequired";
        case replay:
            return "replay";
        case counterExhausted:
            return "counterExhausted";
        }
        // Reached only by a value outside the enumerators, such as 10 cast to Code.
        return "unknown";
    }
};

} // namespace rede
