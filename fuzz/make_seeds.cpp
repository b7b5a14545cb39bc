// Writes the seeds that only real keys can make: complete pairing exchanges,
// Noise handshake messages, sealed payloads and checkpoint files.
// Usage: fuzz_make_seeds <corpus folder>
#include "fuzz/noise.hpp"
#include "fuzz/pairing.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/pairing_responder.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/deflate.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace rede;
using namespace rede::fuzz;

namespace {

std::filesystem::path corpus;

// Puts the bytes in corpus/target/name, making missing folders. A file of that name is replaced,
// so a second run refreshes the seeds.
void write(const std::string& target, const std::string& name, crypto::ByteView bytes) {
    const auto folder = corpus / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stops the whole generator with status 1 at the first exchange that does not go as planned. Seeds
// written before that point stay on disk.
void require(bool condition, const char* what) {
    if (!condition) {
        std::cerr << "seed generation failed: " << what << "\n";
        std::exit(1);
    }
}

// Records pairing operations in the target's format while playing them on a
// responder set up exactly as the target sets up its own.
class PairingScript {
public:
    // The random start, the single known phone key and the starting clock must equal those in the
    // target. Otherwise the responder there would answer differently and the recorded phone
    // messages would no longer fit.
    PairingScript() : random_(pairing::responderRandomStart), responder_(macIdentity(), {phoneKey()}, random_) {}

    static crypto::Bytes phoneKey() {
        return crypto::Bytes(phoneIdentity().publicKey().begin(), phoneIdentity().publicKey().end());
    }

    std::optional<PairingInvitation> open(PairingMode mode) {
        // Recorded before the responder is called, here and in the methods below, so an operation
        // that throws is still in the script.
        record_.push_back(static_cast<std::uint8_t>(pairing::Op::open));
        record_.push_back(mode == PairingMode::qr ? 1 : 0);
        return responder_.openWindow(mode, now_);
    }
    std::optional<PairingResult> send(const PairingMessage& message) {
        const crypto::Bytes wire = message.encoded();
        record_.push_back(static_cast<std::uint8_t>(pairing::Op::message));
        // High byte first, as the target reads it: 300 bytes are written as 0x01 0x2C. Two bytes
        // can state at most 65535.
        record_.push_back(static_cast<std::uint8_t>(wire.size() >> 8));
        record_.push_back(static_cast<std::uint8_t>(wire.size()));
        record_.insert(record_.end(), wire.begin(), wire.end());
        return responder_.handle(message.kind, message.body, pairing::macInfo(), pairing::macName, now_);
    }
    std::optional<PairingResult> confirm(bool accepted) {
        record_.push_back(static_cast<std::uint8_t>(pairing::Op::confirm));
        record_.push_back(accepted ? 1 : 0);
        return responder_.confirm(accepted, pairing::macName, now_);
    }
    void advance(std::uint8_t seconds) {
        record_.push_back(static_cast<std::uint8_t>(pairing::Op::advance));
        record_.push_back(seconds);
        now_ += seconds;
        (void)responder_.expire(now_);
    }
    const crypto::Bytes& record() const { return record_; }

private:
    // Declared before responder_, which is constructed with it; members are initialised in
    // declaration order.
    CountingRandom random_;
    PairingResponder responder_;
    double now_ = 1000;
    crypto::Bytes record_;
};

// Plays each way of pairing between a real PairingInitiator and a scripted responder. Only the
// responder's inputs are recorded; the phone handles replies to produce its next message or to
// show that the exchange works.
void pairingSeeds() {
    CountingRandom phoneRandom(0x10);
    {
        PairingScript script;
        PairingInitiator phone(phoneIdentity(), macIdentity().publicKey(), pairing::macInfo(), PairingMode::session, {},
                               phoneRandom);
        // No window is opened: the responder was built knowing this phone's key, and one message
        // must already yield keys.
        const auto reply = script.send(phone.start("Phone"));
        require(reply && reply->keys, "session handshake");
        require(phone.handle(reply->message).keys.has_value(), "session hs2");
        write("pairing_messages", "session", script.record());
    }
    {
        PairingScript script;
        const auto invitation = script.open(PairingMode::qr);
        require(invitation.has_value(), "qr window");
        PairingInitiator phone(phoneIdentity(), invitation->macKey, pairing::macInfo(), PairingMode::qr,
                               invitation->secret, phoneRandom);
        const auto reply = script.send(phone.start("Phone"));
        require(reply && reply->keys, "qr handshake");
        write("pairing_messages", "qr", script.record());
    }
    for (const bool accepted : {true, false}) {
        PairingScript script;
        (void)script.open(PairingMode::sas);
        // Without an invitation the phone starts with no Mac key or secret. Two messages go each
        // way before the user's answer, and the phone sends its confirmation only if that answer
        // was yes.
        PairingInitiator phone(phoneIdentity(), {}, pairing::macInfo(), PairingMode::sas, {}, phoneRandom);
        auto reply = script.send(phone.start("Phone"));
        require(reply.has_value(), "sas2");
        reply = script.send(*phone.handle(reply->message).reply);
        require(reply.has_value(), "sas4");
        (void)phone.handle(reply->message);
        script.advance(3);
        try {
            (void)script.confirm(accepted);
        } catch (const PairingFailure&) {
            // An exception is tolerated for the declined run alone; with accepted true the
            // condition is false and the generator stops.
            require(!accepted, "sas confirmation");
        }
        if (accepted) {
            reply = script.send(phone.confirm("Phone"));
            require(reply && reply->keys, "sas handshake");
        }
        write("pairing_messages", accepted ? "sas" : "sas-declined", script.record());
    }
    {
        PairingScript script;
        (void)script.open(PairingMode::sas);
        PairingInitiator phone(phoneIdentity(), {}, pairing::macInfo(), PairingMode::sas, {}, phoneRandom);
        const PairingMessage sas1 = phone.start("Phone");
        // The same first message is repeated six times in one window. Refusals are swallowed, and
        // send() has already recorded the attempt, so the seed holds all six either way.
        for (int i = 0; i < 6; ++i) {
            try {
                (void)script.send(sas1);
            } catch (const PairingFailure&) {}
        }
        script.advance(255);
        write("pairing_messages", "sas-restarts", script.record());
    }
}

void noiseSeeds() {
    crypto::Bytes message1;
    (void)noise::initiatorAfterMessage1(&message1);
    crypto::Bytes first{0x00};
    first.insert(first.end(), message1.begin(), message1.end());
    write("noise_handshake", "message1", first);

    // The responder must read message 1 before it can write message 2. The target rebuilds the
    // phone from the same fixed keys, so this reply fits the handshake it is waiting on.
    NoiseIK mac(NoiseRole::responder, macIdentity(), macIdentity().publicKey(), noise::prologue());
    (void)mac.readMessage1(message1);
    const crypto::Bytes reply = mac.writeMessage2(macEphemeral(), crypto::Bytes{'o', 'k'});
    crypto::Bytes second{0x01};
    second.insert(second.end(), reply.begin(), reply.end());
    write("noise_handshake", "message2", second);
}

void payloadSeeds() {
    const std::string hello = R"({"app":"1.0","dev":"iPhone","last":0,"mtu":182,"proto":[1],"t":"hello","v":1})";
    std::string large = R"({"reason":")" + std::string(400, 'x') + R"(","t":"resync","v":1})";
    {
        // Each sealed seed starts from a fresh cipher, because the target opens every input in a
        // new session.
        ChaChaSessionCipher phone = sessionKeys().makeCipher(LinkSide::phone);
        // The low two bits choose the target's path and the flags sit above them. A raw value of 3
        // would become 0x0C: path 0, and 0x0C >> 2 gives 3 again. Only six bits of flags fit.
        crypto::Bytes seed{static_cast<std::uint8_t>(FrameFlags::encrypted.rawValue << 2)};
        const crypto::Bytes sealed = phone.seal(crypto::bytesOf(hello), FrameFlags::encrypted);
        seed.insert(seed.end(), sealed.begin(), sealed.end());
        write("sealed_payload", "raw-hello", seed);
    }
    {
        ChaChaSessionCipher phone = sessionKeys().makeCipher(LinkSide::phone);
        const FrameFlags flags = FrameFlags::encrypted | FrameFlags::compressed;
        crypto::Bytes seed{static_cast<std::uint8_t>(flags.rawValue << 2)};
        const crypto::Bytes sealed = phone.seal(deflate::compress(crypto::bytesOf(large), RawDeflate::limit), flags);
        seed.insert(seed.end(), sealed.begin(), sealed.end());
        write("sealed_payload", "raw-compressed", seed);
    }
    {
        // Path 1 seals the stream itself, so the seed is the bare deflated data.
        crypto::Bytes seed{0x01};
        const crypto::Bytes deflated = deflate::compress(crypto::bytesOf(large), RawDeflate::limit);
        seed.insert(seed.end(), deflated.begin(), deflated.end());
        write("sealed_payload", "deflated", seed);
    }
    {
        // Two bytes past the cap once inflated.
        const crypto::Bytes zeros(RawDeflate::limit + 2, 0);
        crypto::Bytes seed{0x01};
        // The input is longer than the limit, so this call passes twice the limit where the others
        // pass it once. The target's own check inflates into limit + 1 bytes; these limit + 2
        // zeros fill that and count as over the cap.
        const crypto::Bytes deflated = deflate::compress(zeros, 2 * RawDeflate::limit);
        seed.insert(seed.end(), deflated.begin(), deflated.end());
        write("sealed_payload", "deflated-over-cap", seed);
    }
    {
        crypto::Bytes seed{0x02};
        seed.insert(seed.end(), large.begin(), large.end());
        write("sealed_payload", "round-trip", seed);
    }
}

void checkpointSeeds() {
    const std::string log =
        R"({"timestamp":"2026-12-17T09:00:00.000Z","type":"session_meta","payload":{"id":"s1","cwd":"/home/u/p"}})"
        "\n"
        R"({"timestamp":"2026-12-17T09:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Fix the build"}})"
        "\n";
    auto parser = std::make_shared<SessionLogParser>(Agent::codex, "fuzz-session");
    std::string_view rest = log;
    while (!rest.empty()) {
        // A newline must end the log. Without one, find returns npos, npos + 1 wraps to 0 and the
        // loop would never shorten rest.
        const std::size_t end = rest.find('\n');
        parser->consume(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    SessionCursorCache::Checkpoint checkpoint;
    checkpoint.path = "/home/u/.codex/sessions/2026/12/17/rollout.jsonl";
    checkpoint.inode = 1234567;
    checkpoint.device = 0x10302;
    checkpoint.birthSeconds = 1797498000;
    checkpoint.birthNanos = 5;
    checkpoint.offset = log.size();
    checkpoint.fileSize = log.size();
    checkpoint.modified = Date{819190801.25};
    checkpoint.parser = parser;
    const std::string file = SessionCursorCache::encode(checkpoint);
    crypto::Bytes whole{0x00};
    whole.insert(whole.end(), file.begin(), file.end());
    write("checkpoint_file", "envelope", whole);

    // The body alone, for the target to wrap in a valid envelope.
    const auto body = crypto::base64Decode(file.substr(9, file.find('"', 9) - 9));
    // The cut above runs from index 9 to the next double quote, a character base64 never contains;
    // a quote at index 49 gives 40 characters. If encode() changes what precedes the body, the 9
    // must follow.
    require(body.has_value(), "checkpoint body");
    crypto::Bytes wrapped{0x01};
    wrapped.insert(wrapped.end(), body->begin(), body->end());
    write("checkpoint_file", "body", wrapped);
}

} // namespace

// Status 2 means wrong arguments; status 1 comes from require().
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    corpus = argv[1];
    pairingSeeds();
    noiseSeeds();
    payloadSeeds();
    checkpointSeeds();
    return 0;
}
