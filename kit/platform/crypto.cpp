#include "kit/platform/crypto.hpp"

#include <sodium.h>

#include <cstdlib>

namespace rede::crypto {

void ensureInitialized() {
    static const bool ready = [] {
        if (sodium_init() < 0) std::abort(); // no usable randomness: nothing is safe to do
        return true;
    }();
    (void)ready;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
    ensureInitialized();
    Digest out{};
    crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
    return out;
}

Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace rede::crypto
