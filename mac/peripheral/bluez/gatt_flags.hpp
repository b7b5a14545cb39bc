#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rede {

// BlueZ's characteristic Flags for Bluetooth property bits and attribute
// permission bits (RedeBluetooth::Property, RedeBluetooth::Permission), in
// the order of the property bits. Plain readable/writeable permissions add
// nothing: "read" and "write" already allow access.
std::vector<std::string> gattFlags(std::uint16_t properties, std::uint8_t permissions);

} // namespace rede
