/*
 * Checks the exact text the JSON writer appends for strings and numbers. Both functions add to the
 * end of a caller's string, so a document is built by calling them in turn with the punctuation
 * between. Large numbers are also read back with simdjson to show that the value survives. A
 * number JSON cannot express is refused with an exception.
 */
#include "kit/platform/json_writer.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace rede {
namespace {

// Slashes, DEL and non-ASCII characters, U+2028 among them, pass through as they are. Control
// characters use JSON's short escape where there is one and a four-digit hex escape otherwise. The
// case with a NUL gives its length, since a plain literal would end at that byte.
TEST(JSONWriter, EscapesQuotesBackslashesAndControlCharactersOnly) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f \u00e9 \u4efb\u52a1 \u2028 \U0001F600", "\"\x7f \u00e9 \u4efb\u52a1 \u2028 \U0001F600\""},
        {"end\\", R"("end\\")"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJSONString(out, c.text);
        EXPECT_EQ(out, c.expected);
    }
}

// Negative zero loses its sign, and whole numbers below 2^63 are spelled out in full, even past
// 2^53 where neighbouring doubles are more than 1 apart. Fractions stay short, so 0.1 is written
// as 0.1.
TEST(JSONWriter, WritesIntegralNumbersBelowTwoTo63AsIntegers) {
    const double twoTo63 = 9223372036854775808.0;
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {42.0, "42"},
        {-7.0, "-7"},
        {9007199254740992.0, "9007199254740992"},
        {std::nextafter(twoTo63, 0.0), "9223372036854774784"},
        {-std::nextafter(twoTo63, 0.0), "-9223372036854774784"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-2.75, "-2.75"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJSONNumber(out, c.value);
        EXPECT_EQ(out, c.expected);
    }
    // ±2^63 no longer fit an int64: they take the round-trip form.
    for (double edge : {twoTo63, -twoTo63}) {
        std::string out;
        appendJSONNumber(out, edge);
        EXPECT_EQ(std::stod(out), edge) << out;
    }
}

// From 2^63 on, a bare integer would be one a 64-bit reader refuses (simdjson
// does for 2^64 and more, and below −2^63); an exponent makes it a double.
TEST(JSONWriter, WritesMagnitudesFromTwoTo63WithAnExponent) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {9223372036854775808.0, "9.223372036854776e+18"},   {-9223372036854775808.0, "-9.223372036854776e+18"},
        {-9223372037833084928.0, "-9.223372037833085e+18"}, {18446744073709551616.0, "1.8446744073709552e+19"},
        {819223372036854775808.0, "8.192233720368548e+20"}, {1e300, "1e+300"},
    };
    simdjson::dom::parser reader;
    for (const auto& c : cases) {
        std::string out;
        appendJSONNumber(out, c.value);
        EXPECT_EQ(out, c.expected);
        double back = 0;
        // The error code is false on success, so this passes when the text parses and can be read
        // as a double.
        EXPECT_FALSE(reader.parse(out).get(back)) << out;
        EXPECT_EQ(back, c.value) << out;
    }
}

TEST(JSONWriter, AppendsToWhatIsThereAndRefusesNonFiniteNumbers) {
    std::string out = "[";
    appendJSONString(out, "a");
    out += ',';
    appendJSONNumber(out, 1);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(appendJSONNumber(out, bad), std::domain_error);
    }
    // The three refused numbers leave nothing behind, so a caller that catches the exception still
    // holds the text written before.
    EXPECT_EQ(out, R"(["a",1)");
}

} // namespace
} // namespace rede
