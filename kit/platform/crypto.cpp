/*
 * Wraps libsodium's primitives in span-based functions and adds a faster SHA-256 for x86 CPUs with
 * SHA instructions. Hashing picks its path at run time, and both paths give the same digest. HKDF
 * is built on the HMAC function here, and the Curve25519 key class on the X25519 functions. Wrong
 * sizes on the caller's side throw, whereas peer data or text that fails a check comes back as
 * nullopt. Key material is held in SecretKey, which wipes itself, or is wiped by hand once used.
 */
#include "kit/platform/crypto.hpp"

#include <sodium.h>

// The SHA-extension path is x86's alone; portable builds leave it out.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(REDE_PORTABLE)
#define REDE_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rede::crypto {

namespace {

// libsodium declares its pointers non-null even for zero lengths, and an empty
// span may hold a null pointer.
const unsigned char* in(ByteView bytes) {
    // The length passed along is 0, so this byte only lends a valid address.
    static constexpr unsigned char none = 0;
    return bytes.empty() ? &none : bytes.data();
}

} // namespace

void ensureInitialized() {
    // A function-local static runs its initialiser once, even when several threads arrive
    // together. sodium_init returns 1 if the library is already set up, so only a negative result
    // is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0) std::abort(); // no usable randomness: nothing is safe to do
        return true;
    }();
    (void)ready;
}

// --- comparisons and wiping ----------------------------------------------

bool constantTimeEqual(ByteView a, ByteView b) {
    // A length mismatch returns early and so shows in the timing; the contents of equally long
    // inputs do not.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    ensureInitialized();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
    // sodium_memzero is used because a plain memset just before the memory dies may be optimised
    // away.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretKey SecretKey::fromBytes(ByteView raw) {
    // The copy below trusts this length: more bytes would run past the key's array, and fewer
    // would leave part of the key unset by the input.
    if (raw.size() != 32) throw InvalidKeyError();
    SecretKey key;
    std::copy(raw.begin(), raw.end(), key.bytes_.begin());
    return key;
}

SecretKey& SecretKey::operator=(const SecretKey& other) {
    // Overwrites the old key in place, so no stale copy remains to wipe, and self-assignment does
    // no harm.
    bytes_ = other.bytes_;
    return *this;
}

// Moving an array of bytes just copies it, so the source is wiped to leave a single copy of the
// key.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this test, moving a key onto itself would wipe it.
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

SecretKey::~SecretKey() { wipe(bytes_); }

// --- randomness ----------------------------------------------------------

void SystemRandom::fill(std::span<std::uint8_t> out) {
    ensureInitialized();
    // randombytes_buf aborts the process rather than return partial output.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

// --- hashing -------------------------------------------------------------

namespace {

#ifdef REDE_SHA_EXTENSIONS

// The 16-byte alignment is required by _mm_load_si128, which faults on an unaligned address.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Processes `blocks` 64-byte blocks into state (a, b, …, h).
__attribute__((target("sha,sse4.1"))) void compressWithShaExtensions(std::uint32_t state[8], const std::uint8_t* data,
                                                                     std::size_t blocks) {
    // SHA-256 reads its words big-endian, so this mask reverses the bytes in each 32-bit lane:
    // bytes 01 02 03 04 become the word 0x01020304.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The round instructions want the state as (a, b, e, f) and (c, d, g, h).
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // Register names list lanes from high to low, so dcba has a in lane 0. 0xB1 swaps neighbouring
    // lanes and 0x1B reverses all four; the align and blend then join the halves into abef and
    // cdgh.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        // The state from before the block is kept because SHA-256 adds it to the result of the 64
        // rounds.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
        // Sixteen groups of four rounds; w[] holds the schedule's sliding window.
        // Fully unrolled so that w[] stays in registers.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // The first four groups take their 16 words straight from the block. Later groups use
            // words the schedule has put in the window.
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            __m128i message =
                _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * g)));
            // Each call does two rounds with the two low lanes of message and returns the new (a,
            // b, e, f); the old one becomes the new (c, d, g, h). The variables therefore swap
            // roles here, and the second call below swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Finishes the next four schedule words. At g = 3 these are words 16 to 19: w[0]
            // already holds words 0 to 3 plus the sigma term from msg1, the align picks out words
            // 9 to 12, and msg2 adds the terms that depend on words 14 to 17.
            if (g >= 3 && g <= 14) {
                const int next = (g + 1) % 4;
                w[next] = _mm_add_epi32(w[next], _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                w[next] = _mm_sha256msg2_epu32(w[next], w[g % 4]);
            }
            // Moves the two high lanes down, since the round instruction reads only the low pair.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // Starts the words needed three groups later. It must follow the step above, which
            // still reads this slot's original words. The range ends at 12 because group 15 is the
            // last.
            if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the lane order set up before the loop, so that the state is stored as a to h again.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

Digest sha256WithShaExtensions(ByteView bytes) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Whole blocks are hashed straight from the input; just the remainder is copied into tail.
    const std::size_t whole = bytes.size() / 64;
    if (whole > 0) compressWithShaExtensions(state, bytes.data(), whole);

    // Padding: 0x80, zeros, then the bit length big-endian in the last 8 bytes.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() % 64;
    if (rest > 0) std::memcpy(tail, bytes.data() + whole * 64, rest);
    tail[rest] = 0x80;
    // The remainder needs 9 more bytes, one for 0x80 and eight for the length. With 55 bytes left
    // that makes 64 and one block is enough; with 56 it makes 65, so a second block is used.
    const std::size_t tailLength = rest + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) << 3;
    // Writes the lowest byte last and works backwards, which gives big-endian order on any host.
    for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compressWithShaExtensions(state, tail, tailLength / 64);

    Digest out{};
    // The digest is the eight state words in big-endian order.
    for (std::size_t i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return out;
}

// Asks the CPU directly: clang 14's __builtin_cpu_supports knows no "sha".
bool cpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // Read before the second query, which overwrites ecx. SSE4.1 is needed as well, because the
    // compression function uses its blend instruction.
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & bit_SHA) != 0;
    return sha && sse41;
}

#endif // REDE_SHA_EXTENSIONS

} // namespace

namespace detail {

bool hasShaExtensions() {
#ifdef REDE_SHA_EXTENSIONS
    // The CPU is asked once and the answer is kept, since this runs on each hash.
    static const bool available = cpuHasShaExtensions();
    return available;
#else
    return false;
#endif
}

Digest sha256Portable(ByteView bytes) {
    ensureInitialized();
    Digest out{};
    crypto_hash_sha256(out.data(), in(bytes), bytes.size());
    return out;
}

// Returns nullopt where the instructions cannot be used, which lets sha256 fall back to the
// portable path.
std::optional<Digest> sha256Accelerated(ByteView bytes) {
#ifdef REDE_SHA_EXTENSIONS
    if (hasShaExtensions()) return sha256WithShaExtensions(bytes);
#else
    (void)bytes;
#endif
    return std::nullopt;
}

} // namespace detail

Digest sha256(ByteView bytes) {
    // Fingerprints and checkpoint digests dominate warm starts; libsodium's
    // portable code is several times slower than the CPU's SHA instructions.
    if (const auto digest = detail::sha256Accelerated(bytes)) return *digest;
    return detail::sha256Portable(bytes);
}

Digest sha256(std::string_view bytes) { return sha256(bytesOf(bytes)); }

Digest hmacSha256(ByteView key, ByteView message) {
    ensureInitialized();
    crypto_auth_hmacsha256_state state;
    Digest out{};
    // The streaming API hashes keys longer than a block, as HMAC requires.
    crypto_auth_hmacsha256_init(&state, in(key), key.size());
    crypto_auth_hmacsha256_update(&state, in(message), message.size());
    crypto_auth_hmacsha256_final(&state, out.data());
    // The state is derived from the key, so it is wiped before the stack frame is given up.
    sodium_memzero(&state, sizeof state);
    return out;
}

void hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::span<std::uint8_t> out) {
    constexpr std::size_t hashLength = 32;
    // The block counter is a single byte that starts at 1, which allows 255 blocks of 32 bytes, or
    // 8160 bytes.
    if (out.size() > 255 * hashLength) throw CryptoError("HKDF output too long");
    ensureInitialized();

    Digest prk = hmacSha256(salt, inputKey); // an empty salt is HMAC's zero-filled key
    Digest block{};
    std::size_t written = 0;
    // Each block is the HMAC, keyed with prk, of the previous block, info and the counter. For 80
    // bytes of output the loop runs three times and takes 32, 32 and 16 bytes. At the full 8160
    // bytes the counter wraps only after the last block, when the loop ends anyway.
    for (std::uint8_t counter = 1; written < out.size(); ++counter) {
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
        // The first block has no predecessor, so its input starts with info.
        if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
        crypto_auth_hmacsha256_update(&state, in(info), info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block.data());
        sodium_memzero(&state, sizeof state);
        const std::size_t take = std::min(hashLength, out.size() - written);
        std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
    // Anyone holding prk could recompute the whole output, and block still holds the end of it.
    wipe(prk);
    wipe(block);
}

Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    Bytes out(length);
    hkdfSha256(inputKey, salt, info, std::span<std::uint8_t>(out));
    return out;
}

// --- X25519 --------------------------------------------------------------

Key32 x25519PublicKey(const Key32& privateKey) {
    ensureInitialized();
    Key32 out{};
    // libsodium clamps the scalar itself, so any 32 bytes work as a private key.
    crypto_scalarmult_base(out.data(), privateKey.data());
    return out;
}

std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublicKey) {
    ensureInitialized();
    Key32 out{};
    // libsodium refuses (−1) exactly when the result is all zero.
    if (crypto_scalarmult(out.data(), privateKey.data(), peerPublicKey.data()) != 0) {
        // An all-zero result comes from a low-order peer key and would be a secret that anyone can
        // predict, so callers get nullopt instead.
        wipe(out);
        return std::nullopt;
    }
    return out;
}

Curve25519PrivateKey::Curve25519PrivateKey(const SecretKey& raw) : raw_(raw), public_(x25519PublicKey(raw.bytes())) {}

Curve25519PrivateKey Curve25519PrivateKey::generate(Random& random) {
    SecretKey raw;
    // The random bytes go straight into the SecretKey, so no plain copy is left to wipe.
    random.fill(raw.mutableView());
    return Curve25519PrivateKey(raw);
}

Curve25519PrivateKey Curve25519PrivateKey::fromRaw(ByteView raw) {
    return Curve25519PrivateKey(SecretKey::fromBytes(raw));
}

std::optional<SecretKey> Curve25519PrivateKey::sharedSecret(const Key32& peerPublicKey) const {
    auto shared = x25519(raw_.bytes(), peerPublicKey);
    if (!shared) return std::nullopt;
    SecretKey key(*shared);
    // The plain array is not wiped by its own destructor, unlike the SecretKey made from it.
    wipe(*shared);
    return key;
}

// --- ChaCha20-Poly1305 ---------------------------------------------------

void aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData,
              std::span<std::uint8_t> out) {
    // The output holds the ciphertext with the tag right behind it, so its size must match
    // exactly. The caller must also use a new nonce for each message under one key, since
    // ChaCha20-Poly1305 loses its protection when one repeats.
    if (out.size() != plaintext.size() + aeadTagLength) throw CryptoError("AEAD output size");
    ensureInitialized();
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, in(plaintext), plaintext.size(), in(additionalData),
                                              additionalData.size(), nullptr, nonce.data(), key.data());
}

Bytes aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData) {
    Bytes out(plaintext.size() + aeadTagLength);
    aeadSeal(key, nonce, plaintext, additionalData, std::span<std::uint8_t>(out));
    return out;
}

std::optional<Bytes> aeadOpen(const Key32& key, const Nonce12& nonce, ByteView ciphertextAndTag,
                              ByteView additionalData) {
    // Also keeps the subtraction below from wrapping around. Input of exactly the tag's length is
    // valid and opens to an empty plaintext.
    if (ciphertextAndTag.size() < aeadTagLength) return std::nullopt;
    ensureInitialized();
    Bytes out(ciphertextAndTag.size() - aeadTagLength);
    unsigned char sink = 0; // where an empty plaintext "goes"
    unsigned long long length = 0;
    // A nonzero result means that the tag does not match the key, nonce, ciphertext and additional
    // data together; no plaintext is returned then.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.empty() ? &sink : out.data(), &length, nullptr,
                                                  ciphertextAndTag.data(), ciphertextAndTag.size(), in(additionalData),
                                                  additionalData.size(), nonce.data(), key.data()) != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// --- Base64 --------------------------------------------------------------

namespace {

std::string encode(ByteView bytes, int variant) {
    ensureInitialized();
    // This length counts the terminating NUL: 3 bytes give 4 characters and a capacity of 5, which
    // is cut back to 4 below.
    const std::size_t capacity = sodium_base64_encoded_len(bytes.size(), variant);
    std::string out(capacity, '\0');
    sodium_bin2base64(out.data(), capacity, in(bytes), bytes.size(), variant);
    out.resize(capacity - 1); // the terminating NUL
    return out;
}

std::optional<Bytes> decode(std::string_view text, int variant) {
    ensureInitialized();
    // An upper bound that also covers text without padding: 7 characters hold 5 bytes and get a
    // buffer of 6. The real length is set after decoding.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No ignored characters and no end pointer: the whole text must be Base64.
    const char* const input = text.empty() ? "" : text.data();
    if (sodium_base642bin(out.data(), out.size(), input, text.size(), nullptr, &length, nullptr, variant) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace

std::string base64Encode(ByteView bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64URLEncode(ByteView bytes) { return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<Bytes> base64Decode(std::string_view text) { return decode(text, sodium_base64_VARIANT_ORIGINAL); }

std::optional<Bytes> base64URLDecode(std::string_view text) {
    // A trailing "=" selects the padded variant, so "YQ==" and "YQ" both decode to the same single
    // byte.
    if (!text.empty() && text.back() == '=') return decode(text, sodium_base64_VARIANT_URLSAFE);
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High four bits first, so 0xAF becomes "af".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace rede::crypto
