#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace rede {

// The one way JSON text is read, whoever reads it. Exactly one JSON value
// with optional surrounding whitespace; a leading UTF-8 byte-order mark is
// skipped; invalid UTF-8, a raw NUL byte anywhere, or arrays and objects
// nested deeper than maxDepth make the text malformed. Numbers the fast reader
// cannot hold (integers of 2^64 or more) are read as the nearest double by a
// slower reader under the same rules.
//
// Holds its buffers and reuses them; the element it returns stays valid
// until the next read on the same reader.
class JSONReader {
public:
    static constexpr std::size_t maxDepth = 256;

    JSONReader();
    ~JSONReader();
    JSONReader(const JSONReader&) = delete;
    JSONReader& operator=(const JSONReader&) = delete;

    // Absent when the text is malformed under the rules above. With `padded`,
    // at least simdjson::SIMDJSON_PADDING readable bytes of any value follow
    // the text, which is then read where it lies instead of being copied.
    std::optional<simdjson::dom::element> read(std::string_view text, bool padded = false);

    // Gives back buffers that a long document grew past `keptBytes`.
    void releaseMemory(std::size_t keptBytes);
    // Makes room for documents of up to `bytes` at once.
    void reserve(std::size_t bytes);

private:
    simdjson::error_code parseWithinCap(std::string_view text, bool padded, simdjson::dom::element& out);

    simdjson::dom::parser parser_;
    // What parser_ reads into; its own grows only to each text's size.
    simdjson::dom::document document_;
    // Only for texts nested exactly maxDepth deep with something inside the
    // innermost level, which the main parser's depth count refuses.
    std::unique_ptr<simdjson::dom::parser> deepParser_;
};

} // namespace rede
