#include "kit/platform/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <new>
#include <string>

namespace rede {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// simdjson counts a level only once something is inside it, so a parser set
// up for D levels takes D − 1 levels around a value and D around an empty
// container.
constexpr std::size_t fastDepth = JSONReader::maxDepth;
constexpr std::size_t deepDepth = JSONReader::maxDepth + 1;

// The deepest nesting of arrays and objects, counted exactly, stopping once
// past `limit`.
bool nestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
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

void allocate(simdjson::dom::parser& parser, std::size_t depth) {
    if (parser.allocate(4096, depth) != simdjson::SUCCESS) throw std::bad_alloc();
}

} // namespace

JSONReader::JSONReader() { allocate(parser_, fastDepth); }

JSONReader::~JSONReader() = default;

simdjson::error_code JSONReader::parseWithinCap(std::string_view text, bool padded, simdjson::dom::element& out) {
    const bool copy = !padded;
    const simdjson::error_code error = parser_.parse_into_document(document_, text.data(), text.size(), copy).get(out);
    if (error != simdjson::DEPTH_ERROR) return error;
    if (!nestsWithin(text, maxDepth)) return simdjson::DEPTH_ERROR;
    if (!deepParser_) {
        deepParser_ = std::make_unique<simdjson::dom::parser>();
        allocate(*deepParser_, deepDepth);
    }
    return deepParser_->parse(text.data(), text.size(), copy).get(out);
}

std::optional<simdjson::dom::element> JSONReader::read(std::string_view text, bool padded) {
    // Dropping the mark keeps the end, and so the padding behind it.
    if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
    // No text is no document; simdjson would also copy from the null pointer an
    // empty byte buffer may hold.
    if (text.empty()) return std::nullopt;
    simdjson::dom::element element;
    const simdjson::error_code error = parseWithinCap(text, padded, element);
    if (error == simdjson::SUCCESS) return element;
    if (error != simdjson::NUMBER_ERROR) return std::nullopt;

    // The slower reader takes a NUL for the end of the text, so it must never
    // see one; the depth cap keeps its recursive writer bounded.
    if (std::memchr(text.data(), '\0', text.size()) || !nestsWithin(text, maxDepth)) return std::nullopt;
    const auto slow = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (slow.is_discarded()) return std::nullopt;
    const std::string rewritten = slow.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (parseWithinCap(rewritten, false, element) != simdjson::SUCCESS) return std::nullopt;
    return element;
}

void JSONReader::reserve(std::size_t bytes) {
    if (parser_.capacity() < bytes && parser_.allocate(bytes, fastDepth) != simdjson::SUCCESS) throw std::bad_alloc();
    // The document would otherwise grow to each longer text in turn, and
    // every step would leave its pages, written, in the thread's heap.
    if (document_.capacity() < bytes && document_.allocate(bytes) != simdjson::SUCCESS) throw std::bad_alloc();
}

void JSONReader::releaseMemory(std::size_t keptBytes) {
    if (parser_.capacity() > keptBytes) {
        parser_ = simdjson::dom::parser{};
        allocate(parser_, fastDepth);
    }
    if (document_.capacity() > keptBytes) document_ = simdjson::dom::document{};
    if (deepParser_ && deepParser_->capacity() > keptBytes) deepParser_.reset();
}

} // namespace rede
