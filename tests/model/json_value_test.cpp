/*
 * Tests reading, writing, comparing and querying JSON values, with Python's json module as a
 * second opinion. Values or documents go through pythonCanonical(), which runs a script and
 * returns one line for each document, and canonical() renders the same value in C++ so that the
 * two can be compared as text. Documents that must be refused go through expectMalformed(), which
 * also checks the error code. Further tests cover the nesting cap, parsing on several threads,
 * equality and the typed accessors. Running the Python comparisons needs python3 and a writable
 * /tmp.
 */
#include "kit/model/json_value.hpp"

#include "kit/model/protocol_error.hpp"
#include "support/crypto_hex.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rede {
namespace {

// A power of two, so the double holds it exactly; it is the first value too large for a signed
// 64-bit integer.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string bom = "\xEF\xBB\xBF";

std::string hex(std::string_view bytes) { return test::hexString(bytes); }

// Takes four bits at a time from the top, giving 16 digits with the sign and exponent first, as
// Python's struct.pack(">d") does. For example, 1.0 gives 3ff0000000000000.
std::string bitsOf(double value) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::string out;
    for (int shift = 60; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xF];
    return out;
}

// One line per value, the same on both sides: numbers by their IEEE bits,
// strings by their UTF-8 bytes. `typed` (checking written text) also tells
// integers below 2^63 ("i") from other numbers ("d") and keeps members in the order
// Python read them; otherwise Python sorts them as the tree does.
std::string canonical(const JSONValue& value, bool typed) {
    if (value.isNull()) return "n";
    if (auto b = value.boolValue()) return *b ? "t" : "f";
    if (auto n = value.numberValue()) {
        if (!typed) return "d" + bitsOf(*n);
        // Whole numbers of magnitude 2^63 or more are tagged "d" here and in the script, so it
        // doesn't matter whether the writer spelled them as integers or with an exponent.
        const bool integer = std::floor(*n) == *n && std::fabs(*n) < twoTo63;
        // Negative zero compares equal to 0 and is replaced by positive zero, because a Python
        // integer has no signed zero to report back.
        return integer ? "i" + bitsOf(*n == 0 ? 0.0 : *n) : "d" + bitsOf(*n);
    }
    if (const std::string* s = value.stringValue()) return "s" + hex(*s);
    std::string out;
    if (const JSONValue::Array* array = value.arrayValue()) {
        out = "[";
        for (std::size_t i = 0; i < array->size(); ++i) out += (i ? "," : "") + canonical((*array)[i], typed);
        return out + "]";
    }
    // The cases above have all returned, so what is left is an object and objectValue() can be
    // dereferenced.
    out = "{";
    bool first = true;
    for (const auto& [key, item] : *value.objectValue()) {
        out += (first ? "s" : ",s") + hex(key) + ":" + canonical(item, typed);
        first = false;
    }
    return out + "}";
}

// Python's json module as the independent reader.
std::vector<std::string> pythonCanonical(const std::vector<std::string>& documents, bool typed) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array. If it fails,
    // the empty result is caught by the callers' size checks.
    char directory[] = "/tmp/rede-json-XXXXXX";
    if (!mkdtemp(directory)) return {};
    const std::string script = std::string(directory) + "/read.py";
    const std::string input = std::string(directory) + "/documents";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts. In it, True and False are tested before int because bool is a subclass
    // of int. A document Python refuses still prints a line, which keeps results aligned with
    // their inputs.
    std::ofstream(script) << R"(import json, struct, sys
typed = sys.argv[1] == "typed"
def c(v):
    if v is None: return "n"
    if v is True: return "t"
    if v is False: return "f"
    if isinstance(v, int): return ("i" if typed and abs(v) < 2**63 else "d") + struct.pack(">d", float(v)).hex()
    if isinstance(v, float): return "d" + struct.pack(">d", v).hex()
    if isinstance(v, str): return "s" + v.encode("utf-8").hex()
    if isinstance(v, list): return "[" + ",".join(c(x) for x in v) + "]"
    items = v.items() if typed else sorted(v.items(), key=lambda kv: kv[0].encode("utf-8"))
    return "{" + ",".join("s" + k.encode("utf-8").hex() + ":" + c(x) for k, x in items) + "}"
for line in open(sys.argv[2]):
    try:
        print(c(json.loads(bytes.fromhex(line.strip()).decode("utf-8"))))
    except ValueError as e:
        print("error", e)
)";
    {
        // The inner scope closes the file before the command reads it. Documents travel as hex, so
        // newlines or control characters inside them can't break the rule of one document a line.
        std::ofstream out(input);
        for (const std::string& d : documents) out << hex(d) << '\n';
    }
    const std::string command = "python3 " + script + (typed ? " typed " : " plain ") + input;
    std::string output;
    // If the command can't be started, output stays empty and the callers see too few lines.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(script.c_str());
    std::remove(input.c_str());
    // A directory can be removed only when empty, so the two files go first.
    std::remove(directory);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The inner text sits in the deepest array: depth 2 with "1" gives [[1]].
std::string nestedArrays(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Only ProtocolError is caught, so another exception type also fails the test. Messages show the
// first 80 characters because some documents run to 100,000 or more.
void expectMalformed(std::string_view document) {
    try {
        JSONValue::parse(document);
        ADD_FAILURE() << "accepted: " << document.substr(0, 80);
    } catch (const ProtocolError& error) {
        EXPECT_EQ(error.code(), ProtocolError::malformed) << document.substr(0, 80);
    }
}

std::vector<JSONValue> writtenValues() {
    std::string controls;
    // Covers the 32 control characters, the zero byte included.
    for (char c = 0; c < 0x20; ++c) controls += c;
    JSONValue::Array deep = {1};
    // Each round wraps the previous array as the first element of a new one, so 40 rounds on top
    // of [1] make 41 levels.
    for (int i = 0; i < 40; ++i) deep = {JSONValue(deep), JSONValue("level")};
    // The numbers sit at edges: 2^53, the largest double below 2^63, 2^63 with both signs, the
    // smallest subnormal and the largest finite double. The string with a zero byte is given its
    // length of 10, since a plain literal would end at that byte.
    return {
        JSONValue(""),
        JSONValue("plain"),
        JSONValue("quote \" backslash \\ slash / end"),
        JSONValue(controls),
        JSONValue(std::string("nul\0inside", 10)),
        JSONValue("\x7f \u00e9 \u4efb\u52a1 \u2028\u2029 \U0001F600"),
        JSONValue(0),
        JSONValue(-0.0),
        JSONValue(1),
        JSONValue(-1),
        JSONValue(9007199254740992.0),
        JSONValue(std::nextafter(twoTo63, 0.0)),
        JSONValue(twoTo63),
        JSONValue(-twoTo63),
        JSONValue(1e300),
        JSONValue(-1e300),
        JSONValue(0.1),
        JSONValue(5e-324),
        JSONValue(-2.5e-7),
        JSONValue(1.7976931348623157e308),
        JSONValue(1e21),
        JSONValue(123.456),
        JSONValue(true),
        JSONValue(false),
        JSONValue(nullptr),
        JSONValue(JSONValue::Array{}),
        JSONValue(JSONValue::Object{}),
        JSONValue(JSONValue::Object{{"b", 1},
                                    {"a", JSONValue::Array{true, nullptr, "x"}},
                                    {"", 0},
                                    {"\u00e9", JSONValue::Object{{"B", -1.5}}},
                                    {"B", "upper"},
                                    {"aa", 2}}),
        JSONValue(deep),
    };
}

TEST(JSONValueWriting, PythonReadsBackWhatWasWritten) {
    const std::vector<JSONValue> values = writtenValues();
    std::vector<std::string> documents;
    for (const JSONValue& v : values) documents.push_back(v.serialized());
    const std::vector<std::string> read = pythonCanonical(documents, true);
    // Stops the test before read[i] could run past the end, for instance when Python didn't run.
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(read[i], canonical(values[i], true)) << documents[i];
        // Reading the text back with our own parser must give an equal value, which checks the
        // pair in addition to Python's view of the writer.
        EXPECT_EQ(JSONValue::parse(documents[i]), values[i]) << documents[i];
    }
}

TEST(JSONValueWriting, IsCompactWithKeysInByteOrder) {
    const JSONValue value(JSONValue::Object{{"\u00e9", -1.5},
                                            {"a", JSONValue::Object{{"x", "y/z"}}},
                                            {"B", JSONValue::Array{true, false, nullptr}},
                                            {"", 0}});
    // Keys are compared as UTF-8 bytes: the empty key, then B (42), a (61) and é (c3 a9). The
    // slash and the é are written unescaped.
    EXPECT_EQ(value.serialized(), "{\"\":0,\"B\":[true,false,null],\"a\":{\"x\":\"y/z\"},\"\u00e9\":-1.5}");

    // serialize() appends to the string it is given, so what was there before must remain.
    std::string reused = "prefix:";
    JSONValue(JSONValue::Array{1, "2"}).serialize(reused);
    EXPECT_EQ(reused, R"(prefix:[1,"2"])");
}

TEST(JSONValueWriting, NonFiniteNumbersThrow) {
    const double inf = std::numeric_limits<double>::infinity();
    // The bad number is tried alone, inside an array within an object, and directly in an array;
    // the writer has to notice it at each depth.
    for (const JSONValue& bad : {JSONValue(nan), JSONValue(JSONValue::Object{{"a", JSONValue::Array{1, inf}}}),
                                 JSONValue(JSONValue::Array{-inf})}) {
        EXPECT_THROW(bad.serialized(), std::domain_error);
    }
}

TEST(JSONValueReading, AgreesWithPythonOnValidDocuments) {
    // Several numbers have no exact double. 9007199254740993 is 2^53+1 and rounds to
    // 9007199254740992 on both sides, and 1e-400 underflows to zero instead of being refused.
    const std::vector<std::string> documents = {
        "1",
        "true",
        "false",
        "null",
        R"("1")",
        "[]",
        "{}",
        " \t\n\r [1, 2.5, -0, -0.0, 1e-400, 1E2, 1e+2, 0.1e-1] \n",
        R"({"a":{"b":[null,{},[]]},"c":"d"})",
        R"("\u00e9\ud83d\ude00\u0000\/\b\f\n\r\t\"\\")",
        "\"\u00e9 \u4efb\u52a1 raw \U0001F600\"",
        R"({"a":1,"a":2})",
        R"({"b":1,"a":2,"\u00e9":3,"B":4})",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "9007199254740993",
        "[1, 123456789012345678901234567890]",
        "123456789012345678901234567890.5",
        R"({"big":[18446744073709551616,{"k":"\u00e9"}],"t":true})",
    };
    // Plain mode turns integers into doubles and sorts keys by their bytes, matching a tree that
    // has one number type and ordered keys.
    const std::vector<std::string> expected = pythonCanonical(documents, false);
    ASSERT_EQ(expected.size(), documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i]);
        EXPECT_EQ(canonical(JSONValue::parse(documents[i]), false), expected[i]);
    }
    EXPECT_EQ(JSONValue::parse("1"), JSONValue(1.0));
    EXPECT_EQ(JSONValue::parse("true"), JSONValue(true));
    EXPECT_EQ(JSONValue::parse(R"("1")"), JSONValue("1"));
    // When a key is repeated, the last value wins.
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"a":2})"), JSONValue(JSONValue::Object{{"a", 2}}));
    EXPECT_EQ(JSONValue::parse("18446744073709551616"), JSONValue(18446744073709551616.0));
}

TEST(JSONValueReading, RefusesMalformedDocuments) {
    // Besides broken syntax, the list holds an overlong encoding of a slash (c0 af), an encoded
    // surrogate (ed a0 80), escaped surrogates without their partner, and numbers too large for a
    // double. Entries starting with 18446744073709551616, which is 2^64, repeat several errors
    // behind a number that doesn't fit 64 bits. A byte order mark is refused when it stands alone,
    // is doubled, or comes after other text.
    const std::string refused[] = {
        "",
        " ",
        "[1,]",
        R"({"a":1,})",
        "[1] x",
        "1 2",
        "{}{}",
        "tru",
        "nul",
        "NaN",
        "Infinity",
        "-",
        "01",
        "1.",
        ".5",
        "1e",
        "'a'",
        "{a:1}",
        R"({"a"})",
        R"("\x")",
        "\"unterminated",
        "/* comment */ 1",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        "\"a\nb\"",
        "[1e400]",
        "-1e400",
        "1" + std::string(400, '0'),
        "[18446744073709551616, tru]",
        "[18446744073709551616] x",
        "18446744073709551616 1",
        "[18446744073709551616, \"\xff\"]",
        "[18446744073709551616, \"\\ud800\"]",
        "[18446744073709551616, 01]",
        bom,
        bom + bom + "1",
        " " + bom + "1",
        "1" + bom,
    };
    for (const std::string& document : refused) expectMalformed(document);
    expectMalformed(std::string_view()); // no bytes, and no buffer either
}

TEST(JSONValueReading, SkipsALeadingByteOrderMark) {
    EXPECT_EQ(JSONValue::parse(bom + R"({"a":[1,"x"]})"), JSONValue::parse(R"({"a":[1,"x"]})"));
    // The mark must also be skipped when the number after it is too big for 64 bits.
    EXPECT_EQ(JSONValue::parse(bom + "18446744073709551616"), JSONValue(18446744073709551616.0));
    EXPECT_EQ(JSONValue::parseObject(bom + "{}"), JSONValue::Object{});
}

TEST(JSONValueReading, NestingIsCappedWithoutExhaustingTheStack) {
    const std::size_t cap = JSONValue::maxDepth;
    // The fallback reader is reached when a number too big for 64 bits comes first.
    const auto viaFallback = [](std::size_t depth) { return "[18446744073709551616," + nestedArrays(depth - 1) + "]"; };
    // Builds objects in which each is the value of the one before: depth 2 gives {"a":{"a":1}}.
    const auto nestedObjects = [](std::size_t depth) {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
        return out + "1" + std::string(depth, '}');
    };

    JSONValue value = JSONValue::parse(nestedArrays(cap, "1"));
    std::size_t depth = 0;
    // Steps into the first element until it meets the number 1, which has no array value. Starting
    // from a non-empty innermost array keeps front() valid.
    for (const JSONValue* at = &value; at->arrayValue(); at = &at->arrayValue()->front()) ++depth;
    EXPECT_EQ(depth, cap);
    EXPECT_NO_THROW(JSONValue::parse(viaFallback(cap)));
    EXPECT_NO_THROW(JSONValue::parse(nestedObjects(cap)));

    // An empty innermost container counts as a level too.
    EXPECT_NO_THROW(JSONValue::parse(nestedArrays(cap)));
    // One level over the cap is tried with arrays, objects and the big-number route, whose outer
    // array counts as a level. The 100,000-level documents, closed and unclosed, could overflow
    // the stack if a reader recursed without checking depth, so the refusal has to come on the way
    // down.
    for (const std::string& document :
         {nestedArrays(cap + 1), nestedArrays(cap + 1, "1"), viaFallback(cap + 1), nestedObjects(cap + 1),
          nestedArrays(100000), std::string(100000, '['), viaFallback(100000), nestedObjects(100000),
          "[18446744073709551616," + std::string(100000, '[')}) {
        expectMalformed(document);
    }
}

TEST(JSONValueReading, ParseObjectWantsAnObject) {
    EXPECT_EQ(JSONValue::parseObject(R"({"k":[1]})"), (JSONValue::Object{{"k", JSONValue::Array{1}}}));
    // A valid document of another type gets the same error code as broken text such as "{". The
    // quoted "{}" is a string, not an object.
    for (const char* notObject : {"[]", "1", "null", R"("{}")", "{"}) {
        try {
            JSONValue::parseObject(notObject);
            ADD_FAILURE() << notObject;
        } catch (const ProtocolError& error) {
            EXPECT_EQ(error.code(), ProtocolError::malformed) << notObject;
        }
    }
}

TEST(JSONValueReading, EachThreadReadsWithItsOwnParser) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread touches only its own element, so the
    // counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                const std::string key = "k" + std::to_string(t);
                // The key names the thread and the array holds the round number and a string whose
                // length changes, so data leaking between parsers would show up as a mismatch.
                // Thread 2 in round 53 writes 5 x's.
                const std::string document = "{\"" + key + "\":[" + std::to_string(i) + ",\"" +
                                             std::string(static_cast<std::size_t>(i % 50 + t), 'x') + "\"]}";
                const JSONValue::Object read = JSONValue::parseObject(document);
                const JSONValue expected(JSONValue::Array{i, std::string(static_cast<std::size_t>(i % 50 + t), 'x')});
                // The size is tested first, so begin() isn't dereferenced on an empty object.
                if (read.size() != 1 || read.begin()->first != key || read.begin()->second != expected) ++failures[t];
            }
        });
    }
    // Joining makes the threads' counts visible here before they are compared.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(JSONValueEquality, SameCaseAndEqualContents) {
    // Values of different kinds are unequal even where C++ would convert, as with 1 and true. NaN
    // differs from itself, inside arrays too, while the two zeros are equal. A member holding null
    // is not the same as a missing member.
    const struct {
        JSONValue a;
        JSONValue b;
        bool equal;
    } cases[] = {
        {JSONValue(nan), JSONValue(nan), false},
        {JSONValue(0.0), JSONValue(-0.0), true},
        {JSONValue(1), JSONValue(true), false},
        {JSONValue(0), JSONValue(false), false},
        {JSONValue(1), JSONValue("1"), false},
        {JSONValue(nullptr), JSONValue(nullptr), true},
        {JSONValue(nullptr), JSONValue(false), false},
        {JSONValue(""), JSONValue(nullptr), false},
        {JSONValue(JSONValue::Array{}), JSONValue(JSONValue::Object{}), false},
        {JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{1, 2}), true},
        {JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{2, 1}), false},
        {JSONValue(JSONValue::Array{1}), JSONValue(JSONValue::Array{1, 1}), false},
        {JSONValue(JSONValue::Array{nan}), JSONValue(JSONValue::Array{nan}), false},
        {JSONValue(JSONValue::Object{{"a", 1}}), JSONValue(JSONValue::Object{{"a", 1.0}}), true},
        {JSONValue(JSONValue::Object{{"a", 1}}), JSONValue(JSONValue::Object{{"b", 1}}), false},
        {JSONValue(JSONValue::Object{{"a", 1}}), JSONValue(JSONValue::Object{{"a", 1}, {"b", nullptr}}), false},
        {JSONValue(JSONValue::Object{{"a", JSONValue::Array{-0.0}}}),
         JSONValue(JSONValue::Object{{"a", JSONValue::Array{0}}}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.serialized() << " vs " << c.b.serialized();
        // Equality has to hold in both directions.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(JSONValueAccessors, ReadOnlyTheirOwnCase) {
    EXPECT_EQ(JSONValue(2.5).numberValue(), 2.5);
    // Asking for another kind gives no value rather than a conversion: true is not 1 and "2" is
    // not 2.
    EXPECT_EQ(JSONValue(true).numberValue(), std::nullopt);
    EXPECT_EQ(JSONValue("2").numberValue(), std::nullopt);
    EXPECT_EQ(JSONValue(false).boolValue(), false);
    EXPECT_EQ(JSONValue(0).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue(nullptr).boolValue(), std::nullopt);

    // The largest double below 2^63 is 2^63-1024, which gives 9223372036854774784; 2^63 itself no
    // longer fits the result. Negative zero counts as 0, while fractions, NaN and infinity give
    // nothing.
    const struct {
        JSONValue value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {JSONValue(0), 0},
        {JSONValue(-0.0), 0},
        {JSONValue(42), 42},
        {JSONValue(std::nextafter(twoTo63, 0.0)), 9223372036854774784},
        {JSONValue(twoTo63), std::nullopt},
        {JSONValue(-1), std::nullopt},
        {JSONValue(1.5), std::nullopt},
        {JSONValue(nan), std::nullopt},
        {JSONValue(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue("1"), std::nullopt},
        {JSONValue(true), std::nullopt},
        {JSONValue(nullptr), std::nullopt},
    };
    // Failures are labelled with canonical(), which can print NaN and infinity; serialized()
    // throws on them.
    for (const auto& c : cases) EXPECT_EQ(c.value.nonNegativeInt(), c.expected) << canonical(c.value, false);
}

} // namespace
} // namespace rede
