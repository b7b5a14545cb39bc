/*
 * Turns a characteristic's property and permission bits into BlueZ flag names by walking two fixed
 * tables, properties first.
 */
#include "mac/peripheral/bluez/gatt_flags.hpp"

#include <array>
#include <utility>

namespace rede {

std::vector<std::string> gattFlags(std::uint16_t properties, std::uint8_t permissions) {
    static constexpr std::array<std::pair<std::uint16_t, const char*>, 10> propertyFlags{{
        {0x01, "broadcast"},
        {0x02, "read"},
        {0x04, "write-without-response"},
        {0x08, "write"},
        {0x10, "notify"},
        {0x20, "indicate"},
        {0x40, "authenticated-signed-writes"},
        {0x80, "extended-properties"},
        {0x100, "encrypt-notify"},
        {0x200, "encrypt-indicate"},
    }};
    static constexpr std::array<std::pair<std::uint8_t, const char*>, 2> permissionFlags{{
        {0x04, "encrypt-read"},
        {0x08, "encrypt-write"},
    }};
    // Each set bit adds its own flag: properties 0x12 with permissions 0x04 give "read", "notify"
    // and "encrypt-read". Bits found in neither table are ignored, and zero for both gives an
    // empty list.
    std::vector<std::string> flags;
    for (const auto& [bit, flag] : propertyFlags)
        if (properties & bit) flags.emplace_back(flag);
    for (const auto& [bit, flag] : permissionFlags)
        if (permissions & bit) flags.emplace_back(flag);
    return flags;
}

} // namespace rede
