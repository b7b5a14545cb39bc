#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace rede {

// The one error type of the task model, the codecs, framing and the cipher.
class ProtocolError : public std::exception {
public:
    enum class Code : std::uint8_t {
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
    using enum Code;

    explicit ProtocolError(Code code) noexcept : code_(code) {}

    constexpr Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return name(code_).data(); }
    // The text shown after a status-line prefix such as "同步失败：".
    std::string describe() const { return std::string(name(code_)); }

    static constexpr std::string_view name(Code code) noexcept {
        switch (code) {
        case invalidTask: return "invalidTask";
        case malformed: return "malformed";
        case unsupportedVersion: return "unsupportedVersion";
        case gap: return "gap";
        case ambiguousID: return "ambiguousID";
        case timeout: return "timeout";
        case tooLarge: return "tooLarge";
        case encryptionRequired: return "encryptionRequired";
        case replay: return "replay";
        case counterExhausted: return "counterExhausted";
        }
        return "unknown";
    }

    friend constexpr bool operator==(const ProtocolError& a, const ProtocolError& b) noexcept {
        return a.code_ == b.code_;
    }
    friend constexpr bool operator==(const ProtocolError& a, Code b) noexcept { return a.code_ == b; }

private:
    Code code_;
};

} // namespace rede
