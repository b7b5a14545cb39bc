#include "kit/logs/json_line_reader.hpp"

#include "kit/logs/json_line_buffer.hpp"
#include "kit/platform/json_reader.hpp"

#include <algorithm>

namespace rede {

// Lines the buffer hands over in place are followed by its padding, which must cover the parser's.
static_assert(JSONLineBuffer::padding >= JSONLineReader::padding);

namespace {

// Room for lines up to this size is kept between logs.
constexpr std::size_t keptCapacity = 65'536;
// The longest line a log reader hands over.
constexpr auto longestLine = static_cast<std::size_t>(JSONLineBuffer::observerMaximumLineBytes);

JSONReader& lineReader() {
    thread_local JSONReader reader;
    return reader;
}

JSONReader& nestedReader() {
    thread_local JSONReader reader;
    return reader;
}

// A parser grows to fit each document longer than any before, and every
// step leaves the room it had behind in its thread's heap, partly written.
// Past the kept room it grows once, to fit the longest line: of that room
// only the pages a line fills are ever touched.
JSONReader& grownFor(JSONReader& reader, std::string_view line) {
    if (line.size() > keptCapacity) reader.reserve(std::max(line.size(), longestLine));
    return reader;
}

} // namespace

std::optional<simdjson::dom::element> JSONLineReader::read(std::string_view line) {
    return grownFor(lineReader(), line).read(line);
}

std::optional<simdjson::dom::element> JSONLineReader::readPadded(std::string_view line) {
    return grownFor(lineReader(), line).read(line, true);
}

std::optional<simdjson::dom::element> JSONLineReader::readNested(std::string_view text) {
    return nestedReader().read(text);
}

void JSONLineReader::releaseMemory() {
    lineReader().releaseMemory(keptCapacity);
    nestedReader().releaseMemory(keptCapacity);
}

} // namespace rede
