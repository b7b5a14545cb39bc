/*
 * Picks the title out of raw prompt text. The text is cut at newline characters, the first line
 * that is not blank is trimmed, and that line is tested against the interruption markers, the
 * injected prefixes and the bare tag form. candidate() turns a rejected text into nullopt, while
 * displayTitle() puts a fixed text in its place. Lines are views into the caller's text, so that
 * text must outlive them.
 */
#include "kit/model/task_title.hpp"

#include "kit/platform/text.hpp"

#include <utf8proc.h>

namespace rede {
namespace {

// Length in bytes of the newline character starting at `i`, or 0. Byte
// matching is exact on UTF-8 because lead bytes never occur inside a sequence.
std::size_t newlineLength(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Covers LF, VT, FF and CR, then U+0085 as two bytes and U+2028 and U+2029 as three. CR LF
    // counts as two newlines, and the empty piece between them is dropped by forEachLine.
    if (b >= 0x0A && b <= 0x0D) return 1;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(s[i + 2]);
        if (c == 0xA8 || c == 0xA9) return 3;
    }
    return 0;
}

// Calls `f(line)` for each non-empty piece until it returns true.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = newlineLength(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (i > start && f(text.substr(start, i - start))) return;
        i += n;
        start = i;
    }
    if (start < text.size()) f(text.substr(start));
}

// Decodes one scalar at `i`; invalid bytes read as one U+FFFD byte.
utf8proc_int32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A length of 1 on bad input keeps the result usable as a step and avoids reading a length
    // from a negative error code.
    if (n <= 0) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(n);
    return cp;
}

bool isLetter(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}

bool startsWithLetter(std::string_view character) {
    std::size_t n = 0;
    return isLetter(decodeAt(character, 0, n));
}

// "<", then letters, "-", "_", "/" or ":", then ">", judged by characters.
bool isBareTag(std::string_view c) {
    if (c.size() < 3 || c.front() != '<' || c.back() != '>') return false;
    std::size_t count = 0;
    std::string_view previous;
    const bool allowed = text::forEachCharacter(c, [&](std::string_view character) {
        ++count;
        if (count == 1) return character == "<";
        // The test lags one character behind, so the closing ">" is not held against the allowed
        // set. In "<a>", the third call checks "a" and then stores ">", which the final return
        // looks for.
        if (count > 2 &&
            !(startsWithLetter(previous) || previous == "-" || previous == "_" || previous == "/" || previous == ":"))
            return false;
        previous = character;
        return true;
    });
    return allowed && count >= 3 && previous == ">";
}

} // namespace

std::vector<std::string_view> TaskTitle::lines(std::string_view text) {
    std::vector<std::string_view> out;
    forEachLine(text, [&](std::string_view line) {
        out.push_back(line);
        return false;
    });
    return out;
}

std::string_view TaskTitle::clean(std::string_view text) {
    std::string_view result;
    forEachLine(text, [&](std::string_view line) {
        result = text::trimmed(line);
        // Stops at the first line with something left after trimming. If all are blank, the result
        // stays empty.
        return !result.empty();
    });
    return result;
}

bool TaskTitle::hasCharacterPrefix(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    if (prefix.empty() || text.size() == prefix.size()) return true;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the prefix's last
    // scalar. For a three-byte scalar that is two steps.
    std::size_t start = prefix.size() - 1;
    while (start > 0 && prefix.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = 0;
    const auto before = decodeAt(text, start, n);
    if (start + n != prefix.size()) return true; // the prefix ends in broken bytes
    const auto after = decodeAt(text, prefix.size(), n);
    // The prefix counts only if a character boundary lies between its last scalar and the next one
    // in the text.
    return utf8proc_grapheme_break(before, after);
}

bool TaskTitle::isInterruption(std::string_view text) {
    const auto c = clean(text);
    for (auto marker : interruptionMarkers)
        if (hasCharacterPrefix(c, marker)) return true;
    return false;
}

bool TaskTitle::isNoise(std::string_view text) {
    const auto c = clean(text);
    // Empty text is not noise, so callers that need a title test for it separately.
    if (c.empty()) return false;
    for (auto prefix : injectedPrefixes)
        if (hasCharacterPrefix(c, prefix)) return true;
    return isBareTag(c);
}

std::optional<std::string> TaskTitle::candidate(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto c = clean(*text);
    if (c.empty() || isInterruption(c) || isNoise(c)) return std::nullopt;
    // Copies the view, so the result does not depend on the caller's text.
    return std::string(c);
}

std::string TaskTitle::displayTitle(std::string_view title) {
    // Comes before the noise test because an interrupted turn gets its own text, not the one for
    // an unavailable title.
    if (isInterruption(title)) return std::string(interrupted);
    const auto c = clean(title);
    if (c.empty() || isInterruption(c) || isNoise(c)) return std::string(unavailable);
    return text::clipped(c, limit);
}

} // namespace rede
