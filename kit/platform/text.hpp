#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace rede::text {

// Text is expected to be valid UTF-8 (outside text passes through validUTF8
// first). Should an invalid sequence slip through, each maximal invalid
// subpart counts as one U+FFFD and its bytes are kept as they are.

// Number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// Calls `visit` with each character's bytes, in order, while it returns
// true; returns false when `visit` stopped the walk.
bool forEachCharacter(std::string_view utf8, const std::function<bool(std::string_view)>& visit);

// True when the text has at most `limit` characters; stops counting early.
bool fitsIn(std::string_view utf8, std::size_t limit);

// The length of the longest prefix of at most `maxBytes` bytes that ends
// between two characters.
std::size_t wholeCharacterPrefix(std::string_view utf8, std::size_t maxBytes);

// The clipping rule: a text longer than `limit` characters becomes its first
// limit − 1 characters followed by "…"; a text within the limit is unchanged.
// A character is never split. With limit 0 nothing fits: the result is empty.
std::string clipped(std::string_view utf8, std::size_t limit);

// The white-space-and-newline class: Unicode space separators (Zs, so U+00A0
// and U+3000 too), tab, U+000A–U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);
// Removes that class from both ends.
std::string_view trimmed(std::string_view utf8);

bool isValidUTF8(std::string_view bytes);
// Outside text enters here: every invalid sequence becomes U+FFFD.
// Each maximal subpart of an ill-formed sequence is replaced by one U+FFFD.
std::string validUTF8(std::string_view bytes);

} // namespace rede::text
