#pragma once

#include <cstdint>

namespace rede {

// The flag byte every frame of a message carries. Any raw value can be held;
// only 0 to 3 are valid on the wire.
struct FrameFlags {
    std::uint8_t rawValue = 0;

    static constexpr std::uint8_t maxValidRawValue = 3;

    static const FrameFlags none;
    static const FrameFlags compressed;
    static const FrameFlags encrypted;

    constexpr bool isValid() const { return rawValue <= maxValidRawValue; }
    constexpr bool contains(FrameFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }

    friend constexpr FrameFlags operator|(FrameFlags a, FrameFlags b) {
        return FrameFlags{static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
    }
    constexpr FrameFlags& operator|=(FrameFlags other) { return *this = *this | other; }
    friend constexpr bool operator==(FrameFlags, FrameFlags) = default;
};

inline constexpr FrameFlags FrameFlags::none{0x00};
inline constexpr FrameFlags FrameFlags::compressed{0x01};
inline constexpr FrameFlags FrameFlags::encrypted{0x02};

} // namespace rede
