/*
 * Interface for shrinking payload bytes and restoring them, with limits and errors left to the
 * implementing class.
 */
#pragma once

#include "kit/platform/crypto.hpp"

namespace rede {

class PayloadCompression {
public:
    virtual ~PayloadCompression() = default;
    virtual crypto::Bytes compress(crypto::ByteView bytes) const = 0;
    virtual crypto::Bytes decompress(crypto::ByteView bytes) const = 0;
};

} // namespace rede
