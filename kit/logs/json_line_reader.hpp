#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace rede {

// Reads one JSON value per call with a parser reused per thread. The element
// stays valid until the next call of the same function on the same thread.
namespace JSONLineReader {

// Absent when the bytes are not one JSON value under JSONReader's rules.
std::optional<simdjson::dom::element> read(std::string_view line);
// Bytes a caller of readPadded() guarantees readable after the line.
inline constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;
// The same for a line followed by at least `padding` readable bytes of
// any value: it is parsed where it lies instead of being copied first.
std::optional<simdjson::dom::element> readPadded(std::string_view line);
// The same on a second parser, for JSON text nested inside a line's value
// while that value is still in use.
std::optional<simdjson::dom::element> readNested(std::string_view text);

// Gives back the calling thread's parser memory when a long line grew it:
// a parser keeps room for the longest document it has read, about fifteen
// times that document's size, and every thread that reads logs has one.
void releaseMemory();

} // namespace JSONLineReader

} // namespace rede
