#include "kit/platform/base64_decoding.hpp"

#include <array>

// The AVX2 path is x86-64's alone; portable builds leave it out.
#if defined(__x86_64__) && !defined(REDE_PORTABLE)
#define REDE_AVX2_BASE64 1
#include <immintrin.h>
#endif

namespace rede::base64 {

namespace {

constexpr auto values = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// Whole groups of four characters, none of them padding.
bool decodeGroups(const unsigned char* in, std::size_t groups, std::uint8_t* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        const std::int32_t a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
        if ((a | b | c | d) < 0) return false;
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        *out++ = static_cast<std::uint8_t>(group >> 16);
        *out++ = static_cast<std::uint8_t>(group >> 8);
        *out++ = static_cast<std::uint8_t>(group);
    }
    return true;
}

// The last group, which may end in padding.
bool decodeLast(const unsigned char* in, std::uint8_t* out) {
    const std::size_t padding = in[3] != '=' ? 0 : in[2] == '=' ? 2 : 1;
    std::array<std::int32_t, 4> v{};
    for (std::size_t j = 0; j < 4; ++j) {
        v[j] = in[j] == '=' && j >= 4 - padding ? 0 : values[in[j]];
        if (v[j] < 0) return false;
    }
    if ((padding == 1 && (v[2] & 0x3) != 0) || (padding == 2 && (v[1] & 0xF) != 0)) return false;
    const auto group = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    *out++ = static_cast<std::uint8_t>(group >> 16);
    if (padding < 2) *out++ = static_cast<std::uint8_t>(group >> 8);
    if (padding < 1) *out = static_cast<std::uint8_t>(group);
    return true;
}

#ifdef REDE_AVX2_BASE64

// 32 characters to 24 bytes at a time, while at least 48 characters remain,
// so that each 32-byte store stays inside the output. Stops at the first
// block holding anything but the 64 letters (padding included), which the
// caller decodes one group at a time. Returns the characters consumed. The
// character classes and the packing follow Muła and Lemire, "Faster Base64
// Encoding and Decoding using AVX2 Instructions" (2018).
__attribute__((target("avx2"))) std::size_t decodeBlocks(const unsigned char* in, std::size_t length,
                                                         std::uint8_t* out) {
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i bigEndian = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                               10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i packLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t done = 0;
    for (; length - done >= 48; done += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        // The mask keeps bit 7 clear for the shuffles and doubles as the slash to compare with.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClasses, low), _mm256_shuffle_epi8(highClasses, high))) break;
        const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
        const __m256i sextets = _mm256_add_epi8(text, shift);
        const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pairs), quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, bigEndian), packLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}

bool hasAVX2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#endif // REDE_AVX2_BASE64

} // namespace

std::optional<std::size_t> decodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - padding;
}

namespace detail {

bool decodeScalar(std::string_view text, std::uint8_t* out) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4 - 1;
    return decodeGroups(in, groups, out) && decodeLast(in + 4 * groups, out + 3 * groups);
}

} // namespace detail

bool decode(std::string_view text, std::uint8_t* out) {
#ifdef REDE_AVX2_BASE64
    if (text.size() % 4 == 0 && hasAVX2()) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t done = decodeBlocks(in, text.size(), out);
        return detail::decodeScalar(text.substr(done), out + done / 4 * 3);
    }
#endif
    return detail::decodeScalar(text, out);
}

} // namespace rede::base64
