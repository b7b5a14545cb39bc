#include "kit/logs/json_line_reader.hpp"
#include "kit/model/json_value.hpp"
#include "kit/model/protocol_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rede {
namespace {

using namespace std::string_literals;

const std::string bom = "\xEF\xBB\xBF";
const std::string beyond64Bits = "18446744073709551616";

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::optional<JSONValue> document(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

// The line reader's element, brought to a JSONValue through its minified text.
std::optional<JSONValue> line(std::string_view text) {
    const auto element = JSONLineReader::read(text);
    if (!element) return std::nullopt;
    return JSONValue::parse(simdjson::minify(*element));
}

// Log lines and phone messages are read by two entry points over one policy:
// they accept the same texts and read the same values.
TEST(JSONReadingPolicy, DocumentAndLineReadersAgree) {
    const std::size_t cap = JSONValue::maxDepth;
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases{
        {R"({"a":[1,"x",null,true]})", true},
        {"  9\t", true},
        {bom + R"({"a":1})", true},
        {beyond64Bits, true},
        {"[-" + beyond64Bits + ",1.5]", true},
        {R"({"a":)" + beyond64Bits + "}", true},
        {nested(cap, "1"), true},
        {nested(cap), true},
        {"[" + beyond64Bits + "," + nested(cap - 1, "1") + "]", true},
        {nested(cap + 1), false},
        {nested(cap + 1, "1"), false},
        {"[" + beyond64Bits + "," + nested(cap) + "]", false},
        // A raw NUL byte is never JSON, whichever reader gets the text.
        {"9\0"s, false},
        {"\0"s, false},
        {"{}\0"s, false},
        {"\"a\0b\""s, false},
        {bom + "9\0"s, false},
        {beyond64Bits + "\0"s, false},
        {"[" + beyond64Bits + "]\0"s, false},
        {R"({"a":)" + beyond64Bits + "}\0{\"x\":1}"s, false},
        {"[" + beyond64Bits + ",\0 1]"s, false},
        {"", false},
        {"{} {}", false},
        {"\"\xff\"", false},
        {"[" + beyond64Bits + ",\"\xff\"]", false},
        {"[1e400]", false},
        // Past the kept room the line parser grows at once; its depth cap stays.
        {"[\"" + std::string(70'000, 'x') + "\"," + nested(cap - 1, "1") + "]", true},
        {"[\"" + std::string(70'000, 'x') + "\"," + nested(cap, "1") + "]", false},
        // A short line after a long one, in the room the long one grew.
        {R"({"b":[2,"y"]})", true},
    };
    auto check = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 60)));
            const auto fromDocument = document(c.text);
            const auto fromLine = line(c.text);
            EXPECT_EQ(fromDocument.has_value(), c.accepted);
            EXPECT_EQ(fromLine.has_value(), c.accepted);
            if (fromDocument && fromLine) {
                EXPECT_EQ(*fromDocument, *fromLine);
            }
        }
    };
    check();
    // Once the thread gave its room back, the parser grows again from small.
    JSONLineReader::releaseMemory();
    check();
}

} // namespace
} // namespace rede
