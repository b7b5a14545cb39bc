#include "kit/logs/json_line_reader.hpp"

#include "kit/platform/json_reader.hpp"

namespace rede {
namespace {

// Room for lines up to this size is kept between logs.
constexpr std::size_t keptCapacity = 65'536;

JSONReader& lineReader() {
    thread_local JSONReader reader;
    return reader;
}

JSONReader& nestedReader() {
    thread_local JSONReader reader;
    return reader;
}

} // namespace

std::optional<simdjson::dom::element> JSONLineReader::read(std::string_view line) { return lineReader().read(line); }

std::optional<simdjson::dom::element> JSONLineReader::readPadded(std::string_view line) {
    return lineReader().read(line, true);
}

std::optional<simdjson::dom::element> JSONLineReader::readNested(std::string_view text) {
    return nestedReader().read(text);
}

void JSONLineReader::releaseMemory() {
    lineReader().releaseMemory(keptCapacity);
    nestedReader().releaseMemory(keptCapacity);
}

} // namespace rede
