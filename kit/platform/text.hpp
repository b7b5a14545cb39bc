#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rede::text {

// Number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// True when the text has at most `limit` characters; stops counting early.
bool fitsIn(std::string_view utf8, std::size_t limit);

// The clipping rule: a text longer than `limit` characters becomes its first
// limit − 1 characters followed by "…"; a text within the limit is unchanged.
std::string clipped(std::string_view utf8, std::size_t limit);

bool isValidUTF8(std::string_view bytes);
// Outside text enters here: every invalid sequence becomes U+FFFD.
std::string validUTF8(std::string_view bytes);

} // namespace rede::text
