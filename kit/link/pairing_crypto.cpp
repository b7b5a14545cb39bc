/*
 * Builds the hashes, the comparison code and the name field that pairing exchanges. Each hash
 * input is a label followed by keys and nonces in a fixed order, joined in a stack buffer sized
 * for exactly those parts. Both ends must use the same label and order, or their proofs,
 * commitments and codes will differ.
 */
#include "kit/link/pairing_crypto.hpp"

#include "kit/link/pairing_failure.hpp"
#include "kit/link/protocol_constants.hpp"
#include "kit/platform/text.hpp"

#include <array>
#include <cstdio>
#include <span>

namespace rede {

namespace {

// Concatenates the parts into a fixed buffer, so no hash input is allocated.
template <std::size_t N>
class Concatenation {
public:
    Concatenation& add(crypto::ByteView part) {
        // used_ never exceeds N, so the subtraction cannot wrap; comparing used_ + part.size()
        // with N could overflow.
        if (part.size() > N - used_) throw PairingFailure(PairingFailure::Code::malformed);
        std::copy(part.begin(), part.end(), buffer_.begin() + used_);
        used_ += part.size();
        return *this;
    }
    Concatenation& add(std::string_view text) { return add(crypto::bytesOf(text)); }
    crypto::ByteView view() const { return {buffer_.data(), used_}; }

private:
    std::array<std::uint8_t, N> buffer_{};
    std::size_t used_ = 0;
};

} // namespace

crypto::Bytes PairingCrypto::random(crypto::Random& source, std::size_t count) {
    crypto::Bytes bytes(count, 0);
    source.fill(bytes);
    return bytes;
}

crypto::Digest PairingCrypto::proof(crypto::ByteView secret, crypto::ByteView phoneKey, crypto::ByteView macKey,
                                    crypto::ByteView ephemeral) {
    // Sized for the label and three 32-byte keys. The parts carry no length of their own, so the
    // fixed sizes are what mark where one ends and the next begins.
    Concatenation<protocol_constants::pairingProofLabel.size() + 3 * 32> message;
    message.add(protocol_constants::pairingProofLabel).add(phoneKey).add(macKey).add(ephemeral);
    return crypto::hmacSha256(secret, message.view());
}

crypto::Digest PairingCrypto::commitment(crypto::ByteView macKey, crypto::ByteView phoneKey,
                                         crypto::ByteView macNonce) {
    Concatenation<protocol_constants::sasCommitmentLabel.size() + 2 * 32 + 16> message;
    message.add(protocol_constants::sasCommitmentLabel).add(macKey).add(phoneKey).add(macNonce);
    return crypto::sha256(message.view());
}

std::string PairingCrypto::code(crypto::ByteView macKey, crypto::ByteView phoneKey, crypto::ByteView macNonce,
                                crypto::ByteView phoneNonce) {
    Concatenation<protocol_constants::comparisonCodeLabel.size() + 2 * 32 + 2 * 16> message;
    message.add(protocol_constants::comparisonCodeLabel).add(macKey).add(phoneKey).add(macNonce).add(phoneNonce);
    const crypto::Digest digest = crypto::sha256(message.view());
    // Reads the first four digest bytes as a big-endian number, so the code is the same on any
    // processor. Bytes 00 01 E2 40 give 123456, shown as "123 456".
    const std::uint32_t value = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                                (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    char digits[8];
    // The modulo keeps at most six digits and the zero padding at least six, so 42 becomes "000
    // 042" and both three-digit halves below exist.
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(value % 1'000'000));
    return std::string(digits, 3) + ' ' + std::string(digits + 3, 3);
}

crypto::Bytes PairingCrypto::nameField(std::string_view original) {
    // A host name need not be UTF-8, and the reader refuses a field that is not.
    const std::string name = text::validUTF8(original);
    // Cut only after the repair, since replacing invalid bytes can change the length. The limit of
    // 64 also lets the length fit its single byte.
    const std::size_t length = text::wholeCharacterPrefix(name, maximumNameLength);
    crypto::Bytes field;
    field.reserve(1 + length);
    field.push_back(static_cast<std::uint8_t>(length));
    field.insert(field.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    return field;
}

std::string PairingCrypto::name(crypto::ByteView field) {
    // The empty check comes first because field[0] is read next. A length byte of 3 needs a field
    // of at least 4 bytes.
    if (field.empty() || field[0] > maximumNameLength || field.size() < std::size_t{field[0]} + 1)
        throw PairingFailure(PairingFailure::malformed);
    std::string name(reinterpret_cast<const char*>(field.data() + 1), field[0]);
    if (!text::isValidUTF8(name)) throw PairingFailure(PairingFailure::malformed);
    return name;
}

} // namespace rede
