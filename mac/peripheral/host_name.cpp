/*
 * Reads the host name from the system into a zeroed buffer.
 */
#include "mac/peripheral/host_name.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace rede {

std::optional<std::string> SystemHostName::localizedName() const {
    std::array<char, 256> buffer{};
    // One byte is held back, so even a truncated name ends in a zero.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace rede
