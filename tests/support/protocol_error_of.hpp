#pragma once

#include "kit/model/protocol_error.hpp"

#include <optional>
#include <utility>

namespace rede::test {

// The ProtocolError code `f` throws, or nullopt when it returns.
template <typename F>
std::optional<ProtocolError::Code> protocolErrorOf(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const ProtocolError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace rede::test
