#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/link/session_cipher.hpp"
#include "kit/platform/crypto.hpp"

#include <array>
#include <cstdint>

namespace rede {

// Which end of the link seals: each end seals with its own direction label.
enum class LinkSide : std::uint8_t { mac, phone };

// ChaCha20-Poly1305 over session keys. A sealed payload is
// [direction label 4][counter 8, big-endian][ciphertext][tag 16]; the label and the
// counter form the nonce, the flag byte is the additional data. Counters start at
// 1, only grow, and never pass 2^32 − 1.
class ChaChaSessionCipher : public SessionCipher {
public:
    using Label = std::array<std::uint8_t, 4>;

    static const Label macToPhone;
    static const Label phoneToMac;
    static constexpr std::uint64_t counterLimit = 0xFFFFFFFFu;
    static constexpr std::size_t overhead = 4 + 8 + crypto::aeadTagLength;

    // The Mac seals with macToPhone and opens phoneToMac; the phone the reverse.
    ChaChaSessionCipher(const crypto::SecretKey& sendKey, const crypto::SecretKey& receiveKey, LinkSide side);
    // One key both ways with caller-given labels: ProtocolError malformed unless
    // both are 4 bytes and differ.
    ChaChaSessionCipher(const crypto::SecretKey& key, crypto::ByteView sendDirection,
                        crypto::ByteView receiveDirection);

    // malformed unless flags are 2 or 3; counterExhausted after 2^32 − 1 messages.
    crypto::Bytes seal(crypto::ByteView plaintext, FrameFlags flags) override;
    // malformed (flags, length, label), counterExhausted, replay; a bad tag throws
    // crypto::AuthenticationFailure. A failed open changes no counter.
    crypto::Bytes open(crypto::ByteView sealed, FrameFlags flags) override;

    // A copy would seal with the same counters, reusing nonces.
    ChaChaSessionCipher(const ChaChaSessionCipher&) = delete;
    ChaChaSessionCipher& operator=(const ChaChaSessionCipher&) = delete;
    ChaChaSessionCipher(ChaChaSessionCipher&&) = default;
    ChaChaSessionCipher& operator=(ChaChaSessionCipher&&) = default;

    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    const Label& sendDirection() const { return sendDirection_; }
    const Label& receiveDirection() const { return receiveDirection_; }

protected:
    // Protected so that a subclass can start near the counter limit.
    std::uint64_t sent_ = 0;

private:
    crypto::SecretKey sendKey_;
    crypto::SecretKey receiveKey_;
    Label sendDirection_;
    Label receiveDirection_;
    std::uint64_t received_ = 0;
};

} // namespace rede
