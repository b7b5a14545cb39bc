/*
 * Runs the Mac's half of pairing as a state machine driven by incoming messages, the user's answer
 * and a caller-supplied clock. A qr or session phone goes straight to hs1, while a sas phone must
 * first send sas1 and sas3, so that hs1 can prove knowledge of both nonces. Each successful path
 * ends in finish, which writes hs2, splits the session keys and, outside session mode, adds the
 * phone to the trusted set. The window, the attempt counter and the comparison fields are shared
 * by these steps, so openWindow must come before any pairing message, and failures travel as
 * thrown PairingFailure values.
 */
#include "kit/link/pairing_responder.hpp"

#include "kit/link/pairing_crypto.hpp"

#include <algorithm>

namespace rede {

namespace {

constexpr std::size_t nonceSize = 16;
constexpr std::size_t keySize = 32;
constexpr std::size_t proofSize = 32;

[[noreturn]] void throwFailure(PairingFailure::Code code) { throw PairingFailure(code); }

crypto::Bytes joined(crypto::ByteView a, crypto::ByteView b) {
    crypto::Bytes out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace

PairingResponder::PairingResponder(crypto::Curve25519PrivateKey identity, std::set<crypto::Bytes> trusted,
                                   crypto::Random& random)
    : identity_(std::move(identity)), trusted_(std::move(trusted)), random_(&random) {}

std::optional<PairingInvitation> PairingResponder::openWindow(PairingMode mode, double now) {
    closeWindow();
    windowMode_ = mode;
    expires_ = now + windowDuration;
    // Only opening a window clears the counter; closeWindow leaves it, so a window closed by too
    // many attempts keeps reporting that reason until the user opens a new one.
    attempts_ = 0;
    if (mode != PairingMode::qr) return std::nullopt;
    secret_ = SecretBytes(PairingCrypto::random(*random_, nonceSize));
    PairingInvitation invitation;
    invitation.macKey.assign(publicKey().begin(), publicKey().end());
    invitation.secret = secret_;
    invitation.name = "Mac";
    return invitation;
}

void PairingResponder::closeWindow() {
    windowMode_.reset();
    secret_.clear();
    resetSAS();
}

// Forgets one comparison but leaves the window and attempts_ alone, so the phone can start again
// with sas1 while the window lasts.
void PairingResponder::resetSAS() {
    sasPhone_.clear();
    macNonce_.clear();
    phoneNonce_.clear();
    code_.reset();
    confirmed_ = false;
    deferred_.reset();
    confirmationDeadline_ = 0;
}

std::uint8_t PairingResponder::statusFlags(bool sessionActive, double now) {
    if (now >= expires_) closeWindow();
    std::uint8_t flags = 0;
    if (windowMode_ == PairingMode::qr) flags |= PeerInfo::Status::qrWindowOpen;
    if (windowMode_ == PairingMode::sas) flags |= PeerInfo::Status::sasWindowOpen;
    if (sessionActive) flags |= PeerInfo::Status::sessionActive;
    return flags;
}

// A run-out comparison is reported before a run-out window. fail always throws, so its error is
// caught and returned as a value; the timeout costs an attempt, and a deadline of 0 means no
// comparison is waiting.
std::optional<PairingFailure> PairingResponder::expire(double now) {
    if (confirmationDeadline_ > 0 && now >= confirmationDeadline_) {
        try {
            fail(PairingFailure::sasTimeout);
        } catch (const PairingFailure& failure) {
            return failure;
        }
    }
    if (windowMode_ && now >= expires_) {
        closeWindow();
        return PairingFailure(PairingFailure::closed);
    }
    return std::nullopt;
}

void PairingResponder::requireWindow(PairingMode mode, double now) {
    if (attempts_ >= maximumAttempts) throwFailure(PairingFailure::tooManyAttempts);
    if (windowMode_ == mode && expires_ > now) return;
    closeWindow();
    throwFailure(PairingFailure::closed);
}

// Counts a failure and drops the comparison. With attempts_ at 4, the next failure makes it 5,
// which closes the window and replaces the given code with tooManyAttempts.
void PairingResponder::fail(PairingFailure::Code failure) {
    ++attempts_;
    resetSAS();
    if (attempts_ >= maximumAttempts) {
        closeWindow();
        failure = PairingFailure::tooManyAttempts;
    }
    throwFailure(failure);
}

// The user's answer and the phone's hs1 may arrive in either order. If the answer is first,
// confirmed_ is set and handleHS1 finishes later; if hs1 is first, it waits in deferred_ and is
// finished here.
std::optional<PairingResult> PairingResponder::confirm(bool accepted, std::string_view macName, double now) {
    requireWindow(PairingMode::sas, now);
    if (!code_ || confirmationDeadline_ <= now) fail(PairingFailure::sasTimeout);
    if (!accepted) fail(PairingFailure::sasRejected);
    confirmed_ = true;
    if (!deferred_) return std::nullopt;
    // Moved into a local because finish calls closeWindow, which resets deferred_; references into
    // that member would dangle while finish still needs the key and ephemeral.
    Deferred waiting = std::move(*deferred_);
    deferred_.reset();
    try {
        return finish(waiting.noise, PairingMode::sas, waiting.phone, waiting.ephemeral, waiting.name, macName);
    } catch (...) {
        // The handshake is spent either way; the phone must start the comparison again.
        resetSAS();
        throw;
    }
}

std::optional<PairingResult> PairingResponder::handle(PairingMessage::Kind kind, crypto::ByteView body,
                                                      const PeerInfo& info, std::string_view macName, double now) {
    switch (kind) {
    case PairingMessage::Kind::sas1:
        return handleSAS1(body, now);
    case PairingMessage::Kind::sas3:
        return handleSAS3(body, now);
    case PairingMessage::Kind::hs1:
        return handleHS1(body, info, macName, now);
    case PairingMessage::Kind::hs2:
    case PairingMessage::Kind::sas2:
    case PairingMessage::Kind::sas4:
    case PairingMessage::Kind::error:
        break;
    }
    throwFailure(PairingFailure::malformed);
}

std::optional<PairingResult> PairingResponder::handleSAS1(crypto::ByteView body, double now) {
    if (body.size() != keySize) throwFailure(PairingFailure::malformed);
    requireWindow(PairingMode::sas, now);
    if (!sasPhone_.empty()) {
        // A restarted comparison costs an attempt, so codes cannot be rolled freely.
        if (++attempts_ >= maximumAttempts) {
            closeWindow();
            throwFailure(PairingFailure::tooManyAttempts);
        }
    }
    // Clears the old nonces and any earlier approval, so a yes given for one phone key cannot
    // carry over to the next.
    resetSAS();
    sasPhone_.assign(body.begin(), body.end());
    macNonce_ = SecretBytes(PairingCrypto::random(*random_, nonceSize));
    // The Mac binds itself to its nonce before it sees the phone's, so it cannot pick a nonce
    // afterwards to steer the code.
    const crypto::Digest commitment = PairingCrypto::commitment(publicKey(), sasPhone_, macNonce_.view());
    return PairingResult{PairingMessage(PairingMessage::Kind::sas2, joined(publicKey(), commitment)), {}, {}};
}

PairingResult PairingResponder::handleSAS3(crypto::ByteView body, double now) {
    if (body.size() != nonceSize) throwFailure(PairingFailure::malformed);
    requireWindow(PairingMode::sas, now);
    // Needs a preceding sas1 and accepts one phone nonce per comparison; a second sas3 would
    // otherwise change the code while the user is reading it.
    if (sasPhone_.size() != keySize || !phoneNonce_.empty()) throwFailure(PairingFailure::malformed);
    phoneNonce_.assign(body.begin(), body.end());
    code_ = PairingCrypto::code(publicKey(), sasPhone_, macNonce_.view(), phoneNonce_);
    confirmationDeadline_ = now + comparisonDuration;
    const crypto::ByteView macNonce = macNonce_.view();
    return PairingResult{
        PairingMessage(PairingMessage::Kind::sas4, crypto::Bytes(macNonce.begin(), macNonce.end())), {}, {}};
}

std::optional<PairingResult> PairingResponder::handleHS1(crypto::ByteView body, const PeerInfo& info,
                                                         std::string_view macName, double now) {
    if (body.empty()) throwFailure(PairingFailure::malformed);
    const std::optional<PairingMode> mode = pairingMode(body[0]);
    if (!mode) throwFailure(PairingFailure::version);
    // Session handshakes work without a window, because the trusted set decides about them below.
    if (*mode != PairingMode::session) requireWindow(*mode, now);

    NoiseIK noise(NoiseRole::responder, identity_, publicKey(), info.prologue(*mode));
    NoiseIK::Message1 message = noise.readMessage1(body.subspan(1));
    // A genuine phone never reuses an ephemeral key; a recorded hs1 played
    // again must not displace the session it once opened.
    if (isReplay(message.initiatorEphemeral)) throwFailure(PairingFailure::malformed);
    const crypto::Bytes phone(message.initiatorStatic.begin(), message.initiatorStatic.end());

    if (*mode == PairingMode::session) {
        if (!trusted_.contains(phone)) throwFailure(PairingFailure::notPaired);
        return finish(noise, PairingMode::session, phone, message.initiatorEphemeral, sessionPhoneName, macName);
    }

    // The handshake must come from the very key named in sas1, after sas3 and before the deadline;
    // otherwise the compared code would vouch for a different phone.
    if (*mode == PairingMode::sas &&
        (phone != sasPhone_ || phoneNonce_.size() != nonceSize || confirmationDeadline_ <= now))
        throwFailure(PairingFailure::malformed);

    // The proof key is the invitation's secret for qr, and for sas the Mac's 16-byte nonce
    // followed by the phone's, 32 bytes in all.
    const SecretBytes key = *mode == PairingMode::qr ? secret_ : SecretBytes(joined(macNonce_.view(), phoneNonce_));
    const crypto::Digest expected = PairingCrypto::proof(key.view(), phone, publicKey(), message.initiatorEphemeral);
    const crypto::ByteView payload = message.payload;
    // The payload is a 32-byte proof followed by a name, so at least 33 bytes are needed. A short
    // payload costs no attempt, while a wrong proof does.
    if (payload.size() <= proofSize) throwFailure(PairingFailure::malformed);
    if (!PairingCrypto::equal(payload.first(proofSize), expected)) fail(PairingFailure::badProof);
    std::string name = PairingCrypto::name(payload.subspan(proofSize));

    if (*mode == PairingMode::qr || confirmed_)
        return finish(noise, *mode, phone, message.initiatorEphemeral, name, macName);
    deferred_.emplace(Deferred{std::move(noise), phone, message.initiatorEphemeral, std::move(name)});
    return std::nullopt;
}

PairingResult PairingResponder::finish(NoiseIK& noise, PairingMode mode, const crypto::Bytes& peer,
                                       const crypto::Key32& ephemeral, std::string_view name,
                                       std::string_view macName) {
    const crypto::Bytes payload = mode == PairingMode::session ? crypto::Bytes{} : PairingCrypto::nameField(macName);
    const crypto::Bytes message2 = noise.writeMessage2(*random_, payload);
    NoiseKeys keys = noise.split();

    if (mode != PairingMode::session) {
        // A phone that is already trusted may pair again even when all 8 places are taken; only a
        // new key is refused.
        if (!trusted_.contains(peer) && trusted_.size() >= maximumTrusted) throwFailure(PairingFailure::closed);
        // Called before the insert, so a throwing callback leaves the phone untrusted and the
        // window open.
        if (onTrust_) onTrust_(peer, std::string(name));
        trusted_.insert(peer);
        closeWindow();
    }
    // Reached only once nothing above has thrown, so a failed handshake does not use up a place in
    // the replay memory.
    remember(ephemeral);

    crypto::Bytes body;
    body.reserve(1 + message2.size());
    body.push_back(rawValue(mode));
    body.insert(body.end(), message2.begin(), message2.end());
    return PairingResult{PairingMessage(PairingMessage::Kind::hs2, std::move(body)), std::move(keys), peer};
}

bool PairingResponder::isReplay(const crypto::Key32& ephemeral) const {
    return acceptedEphemerals_.contains(ephemeral);
}

// The set answers lookups and the deque keeps arrival order; both hold the same keys. The 257th
// key pushes out the oldest, which keeps memory bounded.
void PairingResponder::remember(const crypto::Key32& ephemeral) {
    if (!acceptedEphemerals_.insert(ephemeral).second) return;
    acceptedOrder_.push_back(ephemeral);
    if (acceptedOrder_.size() > rememberedEphemerals) {
        acceptedEphemerals_.erase(acceptedOrder_.front());
        acceptedOrder_.pop_front();
    }
}

} // namespace rede
