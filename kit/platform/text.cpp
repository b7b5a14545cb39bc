/*
 * Walks UTF-8 bytes to count, cut, trim and repair text. decodeScalar turns bytes into scalars and
 * takes at least one byte each time, so the loops over it advance even on ill-formed input.
 * forEachCharacterStart builds on it, with utf8proc finding the boundaries, and reports where each
 * character begins; counting, limiting and clipping are closures over that walk, which can end it
 * by returning false. Trimming and repair work on single scalars instead. The functions share no
 * state.
 */
#include "kit/platform/text.hpp"

#include <simdjson.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace rede::text {
namespace {

using Byte = unsigned char;

constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view replacementUTF8 = "\xEF\xBF\xBD";
constexpr std::string_view ellipsisUTF8 = "\xE2\x80\xA6";

const Byte* bytesOf(std::string_view s) { return reinterpret_cast<const Byte*>(s.data()); }

// Length of the leading pure-ASCII run, eight bytes at a time.
std::size_t asciiPrefixLength(std::string_view s) {
    const Byte* p = bytesOf(s);
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        // The mask tests the top bit of all eight bytes at once, in either byte order. On a hit
        // the byte loop below finds the exact position; it also handles a tail shorter than eight.
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

struct Scalar {
    char32_t value;     // U+FFFD when ill-formed
    std::size_t length; // bytes taken, at least one
    bool valid;
};

// Decodes the scalar at p. An ill-formed sequence decodes as U+FFFD spanning
// its maximal subpart, as the Unicode standard recommends.
Scalar decodeScalar(const Byte* p, std::size_t available) {
    // Read without a check, so `available` must be at least one.
    const Byte lead = p[0];
    if (lead < 0x80) return {lead, 1, true};
    std::size_t trailing;
    char32_t value;
    // These bounds apply to the second byte only, where some leads allow a narrower range; the
    // loop widens them again for later bytes.
    Byte low = 0x80;
    Byte high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or anything above F4 can start no sequence.
        return {replacement, 1, false};
    }
    for (std::size_t i = 1; i <= trailing; ++i) {
        // The offending byte is left out of the length and decoded afresh: E2 80 41 gives U+FFFD
        // of length 2, then "A".
        if (i >= available || p[i] < low || p[i] > high) return {replacement, i, false};
        // Each trailing byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (p[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, trailing + 1, true};
}

// Calls visit(offset) at the byte offset where each character starts, until
// it returns false. Two ASCII scalars always have a boundary between them
// except CR LF, so utf8proc is consulted only next to non-ASCII scalars.
template <typename Visit>
void forEachCharacterStart(std::string_view s, Visit&& visit) {
    const Byte* p = bytesOf(s);
    const std::size_t n = s.size();
    if (n == 0 || !visit(std::size_t{0})) return;
    const Scalar first = decodeScalar(p, n);
    char32_t previous = first.value;
    std::size_t i = first.length;
    utf8proc_int32_t state = 0;
    while (i < n) {
        const Byte b = p[i];
        if (b < 0x80 && previous < 0x80) {
            // An ASCII scalar leaves no pending sequence behind: start afresh.
            state = 0;
            if (!(previous == '\r' && b == '\n') && !visit(i)) return;
            previous = b;
            ++i;
            continue;
        }
        const Scalar current = decodeScalar(p + i, n - i);
        // `visit` runs only at a boundary: "e" followed by U+0301 is reported once, at the "e".
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                             static_cast<utf8proc_int32_t>(current.value), &state) &&
            !visit(i))
            return;
        previous = current.value;
        i += current.length;
    }
}

std::size_t countCRLF(std::string_view s) {
    std::size_t count = 0;
    std::size_t at = s.find('\r');
    while (at != std::string_view::npos) {
        if (at + 1 < s.size() && s[at + 1] == '\n') ++count;
        at = s.find('\r', at + 1);
    }
    return count;
}

} // namespace

std::size_t characterCount(std::string_view utf8) {
    // In pure ASCII only CR LF joins two bytes into one character, so "a\r\nb" counts 4 - 1 = 3.
    if (asciiPrefixLength(utf8) == utf8.size()) return utf8.size() - countCRLF(utf8);
    std::size_t count = 0;
    forEachCharacterStart(utf8, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

bool forEachCharacter(std::string_view utf8, const std::function<bool(std::string_view)>& visit) {
    std::size_t start = 0;
    bool stopped = false;
    forEachCharacterStart(utf8, [&](std::size_t offset) {
        // An offset completes the character before it, and at 0 there is none yet.
        if (offset == 0) return true;
        stopped = !visit(utf8.substr(start, offset - start));
        start = offset;
        return !stopped;
    });
    // No later start completes the last character, so it is visited here and its answer becomes
    // the result. Empty text visits nothing and gives true.
    return !stopped && (utf8.empty() || visit(utf8.substr(start)));
}

bool fitsIn(std::string_view utf8, std::size_t limit) {
    // A character takes at least one byte.
    if (utf8.size() <= limit) return true;
    std::size_t count = 0;
    // Stops at character limit + 1, which is enough to know the answer.
    forEachCharacterStart(utf8, [&](std::size_t) { return ++count <= limit; });
    return count <= limit;
}

std::size_t wholeCharacterPrefix(std::string_view utf8, std::size_t maxBytes) {
    // The walk reports starts, never the end of the text, so a text that fits whole is answered
    // here.
    if (utf8.size() <= maxBytes) return utf8.size();
    std::size_t cut = 0;
    forEachCharacterStart(utf8, [&](std::size_t offset) {
        if (offset > maxBytes) return false;
        cut = offset;
        return true;
    });
    return cut;
}

std::string clipped(std::string_view utf8, std::size_t limit) {
    if (utf8.size() <= limit) return std::string(utf8);
    if (limit == 0) return {};
    std::size_t count = 0;
    std::size_t cut = 0;
    forEachCharacterStart(utf8, [&](std::size_t offset) {
        ++count;
        // The start of character number `limit` is the end of the first limit - 1: with limit 3,
        // "abcde" is cut at 2 and becomes "ab…". The walk goes one character further to learn
        // whether clipping is needed at all.
        if (count == limit) cut = offset;
        return count <= limit;
    });
    if (count <= limit) return std::string(utf8);
    std::string out;
    out.reserve(cut + ellipsisUTF8.size());
    out.append(utf8.substr(0, cut));
    out.append(ellipsisUTF8);
    return out;
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // U+200B, the zero width space, lies just past this range and does not count.
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimmed(std::string_view utf8) {
    const Byte* p = bytesOf(utf8);
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        const Scalar c = decodeScalar(p + begin, end - begin);
        if (!isWhitespaceOrNewline(c.value)) break;
        begin += c.length;
    }
    while (end > begin) {
        // Steps back over at most three continuation bytes to a possible lead byte, as a scalar
        // has four bytes at most, and never past `begin`.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
        const Scalar c = decodeScalar(p + start, end - start);
        // A stray continuation byte or a cut sequence is not white space.
        if (start + c.length != end || !isWhitespaceOrNewline(c.value)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

bool isValidUTF8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string validUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    const Byte* p = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + 8);
    std::size_t run = 0; // start of the well-formed bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Scalar c = decodeScalar(p + i, n - i);
        if (!c.valid) {
            // Copies the pending well-formed run, then skips the bad bytes: "a", FF, "b" becomes
            // "a", U+FFFD, "b", the final "b" being appended after the loop.
            out.append(bytes.substr(run, i - run));
            out.append(replacementUTF8);
            run = i + c.length;
        }
        i += c.length;
    }
    out.append(bytes.substr(run));
    return out;
}

} // namespace rede::text
