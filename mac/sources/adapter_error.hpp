#pragma once

#include "kit/platform/coded_error.hpp"

#include <cstdint>
#include <string_view>

namespace rede {

enum class AdapterErrorCode : std::uint8_t { notImplemented };

// The one failure of a task source: it cannot focus a task's window.
class AdapterError : public CodedError<AdapterError, AdapterErrorCode> {
public:
    using enum AdapterErrorCode;
    using CodedError::CodedError;

    static constexpr std::string_view name(Code) noexcept { return "notImplemented"; }
};

} // namespace rede
