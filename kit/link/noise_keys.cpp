#include "kit/link/noise_keys.hpp"

namespace rede {

ChaChaSessionCipher NoiseKeys::makeCipher(bool isMac) const {
    return isMac ? ChaChaSessionCipher(macToIOS, iosToMac, true) : ChaChaSessionCipher(iosToMac, macToIOS, false);
}

} // namespace rede
