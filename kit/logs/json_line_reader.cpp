#include "kit/logs/json_line_reader.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace rede {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The deepest nesting the fast reader accepts; the slow reader is held to it
// too, since writing its tree back out recurses.
constexpr std::size_t maximumDepth = simdjson::DEFAULT_MAX_DEPTH;

bool nestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<simdjson::dom::element> parse(simdjson::dom::parser& parser, std::string_view text,
                                            bool padded = false) {
    // Unpadded text is copied into the parser's own padded buffer.
    const bool copy = !padded;
    auto first = parser.parse(text.data(), text.size(), copy);
    if (!first.error()) return first.value_unsafe();
    if (first.error() == simdjson::TAPE_ERROR && text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
        auto again = parser.parse(text.data(), text.size(), copy); // same end, same padding
        if (!again.error()) return again.value_unsafe();
        if (again.error() != simdjson::NUMBER_ERROR) return std::nullopt;
    } else if (first.error() != simdjson::NUMBER_ERROR) {
        return std::nullopt;
    }
    // A number out of the fast reader's range: read it as a double instead.
    if (!nestsWithin(text, maximumDepth)) return std::nullopt;
    auto slow = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (slow.is_discarded()) return std::nullopt;
    const std::string rewritten = slow.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto result = parser.parse(rewritten.data(), rewritten.size(), true);
    if (result.error()) return std::nullopt;
    return result.value_unsafe();
}

// Room for lines up to this size is kept between logs.
constexpr std::size_t keptCapacity = 65'536;

simdjson::dom::parser& lineParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

simdjson::dom::parser& nestedParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

void release(simdjson::dom::parser& parser) {
    if (parser.capacity() > keptCapacity) parser = simdjson::dom::parser{};
}

} // namespace

std::optional<simdjson::dom::element> JSONLineReader::read(std::string_view line) {
    return parse(lineParser(), line);
}

std::optional<simdjson::dom::element> JSONLineReader::readPadded(std::string_view line) {
    return parse(lineParser(), line, true);
}

std::optional<simdjson::dom::element> JSONLineReader::readNested(std::string_view text) {
    return parse(nestedParser(), text);
}

void JSONLineReader::releaseMemory() {
    release(lineParser());
    release(nestedParser());
}

} // namespace rede
