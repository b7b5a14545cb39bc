#pragma once

#include <cstdint>
#include <string_view>

namespace rede {

// What a phone sees of the Mac before any message: the service, its four
// characteristics and the advertised name.
namespace RedeBluetooth {

inline constexpr std::string_view serviceUUID = "C3B10000-5E2A-4D7F-9A61-0F84D2E7B35C";
inline constexpr std::string_view infoUUID = "C3B10001-5E2A-4D7F-9A61-0F84D2E7B35C";
inline constexpr std::string_view taskStreamUUID = "C3B10002-5E2A-4D7F-9A61-0F84D2E7B35C";
inline constexpr std::string_view controlUUID = "C3B10003-5E2A-4D7F-9A61-0F84D2E7B35C";
inline constexpr std::string_view pairingUUID = "C3B10004-5E2A-4D7F-9A61-0F84D2E7B35C";
inline constexpr std::string_view localName = "Rede";

// Bluetooth characteristic property bits.
struct Property {
    static constexpr std::uint16_t read = 0x02;
    static constexpr std::uint16_t write = 0x08;
    static constexpr std::uint16_t notify = 0x10;
    static constexpr std::uint16_t indicate = 0x20;
    static constexpr std::uint16_t notifyEncryptionRequired = 0x100;
    static constexpr std::uint16_t indicateEncryptionRequired = 0x200;
};

// Attribute permission bits.
struct Permission {
    static constexpr std::uint8_t readable = 0x01;
    static constexpr std::uint8_t writeable = 0x02;
    static constexpr std::uint8_t readEncryptionRequired = 0x04;
    static constexpr std::uint8_t writeEncryptionRequired = 0x08;
};

} // namespace RedeBluetooth

} // namespace rede
