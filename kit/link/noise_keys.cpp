/*
 * Orders the two directional keys for each side, so what one end seals the other opens.
 */
#include "kit/link/noise_keys.hpp"

namespace rede {

ChaChaSessionCipher NoiseKeys::makeCipher(LinkSide side) const {
    return side == LinkSide::mac ? ChaChaSessionCipher(macToIOS, iosToMac, side)
                                 : ChaChaSessionCipher(iosToMac, macToIOS, side);
}

} // namespace rede
