/*
 * Binds the buffer's line callbacks to a session parser: copied lines go to consume(), lines left
 * in place to consumePadded().
 */
#include "kit/logs/json_line_buffer.hpp"

#include "kit/logs/json_line_reader.hpp"
#include "kit/logs/session_log_parser.hpp"

namespace rede {

void JSONLineBuffer::append(std::span<const std::uint8_t> bytes, SessionLogParser& parser) {
    append(bytes, [&parser](std::string_view line) { parser.consume(line); });
}

static_assert(JSONLineBuffer::padding >= JSONLineReader::padding);

// The caller's bytes must stay readable for the padding beyond their end, because lines are not
// copied first.
std::size_t JSONLineBuffer::appendInPlace(std::span<const std::uint8_t> bytes, std::size_t carried,
                                          SessionLogParser& parser) {
    return appendInPlace(bytes, carried, [&parser](std::string_view line) { parser.consumePadded(line); });
}

} // namespace rede
