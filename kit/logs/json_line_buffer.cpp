#include "kit/logs/json_line_buffer.hpp"

#include "kit/logs/json_line_reader.hpp"
#include "kit/logs/session_log_parser.hpp"

namespace rede {

void JSONLineBuffer::append(std::span<const std::uint8_t> bytes, SessionLogParser& parser) {
    append(bytes, [&parser](std::string_view line) { parser.consume(line); });
}

static_assert(JSONLineBuffer::padding >= JSONLineReader::padding);

void JSONLineBuffer::appendPadded(std::span<const std::uint8_t> bytes, SessionLogParser& parser) {
    split(bytes, [&parser](std::string_view line) { parser.consumePadded(line); }, padding);
}

} // namespace rede
