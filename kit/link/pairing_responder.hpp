#pragma once

#include "kit/link/noise_ik.hpp"
#include "kit/link/noise_keys.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_mode.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/link/secret_bytes.hpp"
#include "kit/platform/crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace rede {

// What a handled pairing step asks the caller to do: send `message` to the
// phone that wrote, and, with keys, start its encrypted session.
struct PairingResult {
    PairingMessage message;
    std::optional<NoiseKeys> keys;
    std::optional<crypto::Bytes> peer; // the phone's static public key
};

// The Mac's side of pairing and of every session handshake. Times are
// seconds of one monotonic clock chosen by the caller; nothing here reads a
// clock, the keychain or Bluetooth. Not thread-safe.
class PairingResponder {
public:
    static constexpr double windowDuration = 300;
    static constexpr double comparisonDuration = 120;
    static constexpr int maximumAttempts = 5;
    static constexpr std::size_t maximumTrusted = 8;
    // How many accepted handshake ephemerals are remembered to refuse replays.
    static constexpr std::size_t rememberedEphemerals = 256;
    // The name a session handshake carries none of.
    static constexpr std::string_view sessionPhoneName = "iPhone";

    // May throw; its error fails the handshake and nothing is trusted.
    using TrustCallback = std::function<void(const crypto::Bytes& publicKey, const std::string& name)>;

    PairingResponder(crypto::Curve25519PrivateKey identity, std::set<crypto::Bytes> trusted, crypto::Random& random);

    const crypto::Curve25519PrivateKey& identity() const { return identity_; }
    const crypto::Key32& publicKey() const { return identity_.publicKey(); }
    const std::optional<std::string>& code() const { return code_; }
    std::optional<PairingMode> windowMode() const { return windowMode_; }
    int attemptsForTesting() const { return attempts_; }
    const std::set<crypto::Bytes>& trustedForTesting() const { return trusted_; }
    void setTrusted(std::set<crypto::Bytes> trusted) { trusted_ = std::move(trusted); }
    void setOnTrust(TrustCallback onTrust) { onTrust_ = std::move(onTrust); }

    // Opens a 300-second window, closing any other; for qr returns the
    // invitation (named "Mac": the caller puts the computer's name in).
    std::optional<PairingInvitation> openWindow(PairingMode mode, double now);
    void closeWindow();
    // The info value's status bits; closes a window that has run out first.
    std::uint8_t statusFlags(bool sessionActive, double now);
    // Called by the maintenance tick: the failure to tell the pairing phone, if any.
    std::optional<PairingFailure> expire(double now);
    // The Mac user's answer to the comparison code.
    std::optional<PairingResult> confirm(bool accepted, std::string_view macName, double now);
    // One decoded message from a phone; none means nothing is to be sent now.
    std::optional<PairingResult> handle(PairingMessage::Kind kind, crypto::ByteView body, const PeerInfo& info,
                                        std::string_view macName, double now);

private:
    // A verified comparison handshake waiting for the Mac user's answer.
    struct Deferred {
        NoiseIK noise;
        crypto::Bytes phone;
        crypto::Key32 ephemeral;
        std::string name;
    };

    void requireWindow(PairingMode mode, double now);
    [[noreturn]] void fail(PairingFailure::Code failure);
    void resetSAS();
    PairingResult finish(NoiseIK& noise, PairingMode mode, const crypto::Bytes& peer, const crypto::Key32& ephemeral,
                         std::string_view name, std::string_view macName);
    std::optional<PairingResult> handleSAS1(crypto::ByteView body, double now);
    PairingResult handleSAS3(crypto::ByteView body, double now);
    std::optional<PairingResult> handleHS1(crypto::ByteView body, const PeerInfo& info, std::string_view macName,
                                           double now);
    bool isReplay(const crypto::Key32& ephemeral) const;
    void remember(const crypto::Key32& ephemeral);

    crypto::Curve25519PrivateKey identity_;
    std::set<crypto::Bytes> trusted_;
    TrustCallback onTrust_;
    crypto::Random* random_;

    std::optional<std::string> code_;
    std::optional<PairingMode> windowMode_;
    double expires_ = 0;
    int attempts_ = 0;
    SecretBytes secret_;
    crypto::Bytes sasPhone_; // the phone's key in a number comparison
    SecretBytes macNonce_;   // this side's comparison nonce, committed to in sas2
    crypto::Bytes phoneNonce_;
    bool confirmed_ = false;
    double confirmationDeadline_ = 0;
    std::optional<Deferred> deferred_;

    std::set<crypto::Key32> acceptedEphemerals_;
    std::deque<crypto::Key32> acceptedOrder_;
};

} // namespace rede
