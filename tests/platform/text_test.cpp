/*
 * Holds the text helpers to references from outside the code and to tables written by hand.
 * Unicode's break file, read by loadBreakCases and encoded by utf8, drives counting, walking,
 * fitting and clipping; utf8proc's categories drive the whitespace class, and Python's decoder the
 * repair of ill-formed UTF-8. The tables add particular edges, such as a clip limit of zero or a
 * sequence cut short. The references come from the machine, so the tests need the break file,
 * python3 and a writable /tmp.
 */
#include "kit/platform/text.hpp"

#include "support/crypto_hex.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace rede::text {
namespace {

// Puts six bits into each continuation byte and the rest into the lead byte, whose top bits give
// the length. U+2026 becomes 0xE0 | 2, 0x80 | 0 and 0x80 | 0x26, so E2 80 A6. Surrogates are
// encoded as they stand, without a check.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const std::string ellipsis = "\u2026";

// One line of Unicode's GraphemeBreakTest.txt: the text and the byte offsets
// where its characters start.
struct BreakCase {
    int line;
    std::string source;
    std::string text;
    // Byte offsets into text, not code point indexes; as each character has one start, the size is
    // also the expected character count.
    std::vector<std::size_t> starts;
};

std::vector<BreakCase> loadBreakCases() {
    std::ifstream file("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    std::vector<BreakCase> cases;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::string source = line.substr(0, line.find('#'));
        std::istringstream tokens(source);
        BreakCase c{number, source, {}, {}};
        // A mark speaks for the code point after it. From "÷ 0020 × 0308 ÷ 0020 ÷" come the bytes
        // 20 CC 88 20 and the starts 0 and 3; the last ÷ has no code point to apply to and adds
        // nothing.
        bool breakBefore = false;
        std::string token;
        while (tokens >> token) {
            if (token == "\xC3\xB7") { // ÷
                breakBefore = true;
            } else if (token == "\xC3\x97") { // ×
                breakBefore = false;
            } else {
                if (breakBefore) c.starts.push_back(c.text.size());
                c.text += utf8(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        if (!c.text.empty()) cases.push_back(std::move(c));
    }
    return cases;
}

TEST(Characters, AgreeWithUnicodeGraphemeBreakTests) {
    const std::vector<BreakCase> cases = loadBreakCases();
    ASSERT_GT(cases.size(), 500u) << "unicode-data's GraphemeBreakTest.txt is missing";
    // utf8proc 2.8 and the Debian file are both Unicode 15.0: no line is skipped.
    for (const BreakCase& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.source);
        const std::size_t count = c.starts.size();
        EXPECT_EQ(characterCount(c.text), count);
        std::vector<std::size_t> starts;
        std::size_t walked = 0;
        EXPECT_TRUE(forEachCharacter(c.text, [&](std::string_view character) {
            starts.push_back(walked);
            walked += character.size();
            return true;
        }));
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(walked, c.text.size());
        for (std::size_t limit = 0; limit <= count + 1; ++limit) {
            EXPECT_EQ(fitsIn(c.text, limit), count <= limit) << "limit " << limit;
            if (limit == 0) continue;
            // The ellipsis takes one place of the limit, so limit - 1 characters stay, and
            // starts[limit - 1] is where the first dropped one begins. With starts 0 and 3 and
            // limit 1 just the ellipsis is left. Limit 0 would wrap the index, hence the skip
            // above.
            const std::string expected = count <= limit ? c.text : c.text.substr(0, c.starts[limit - 1]) + ellipsis;
            EXPECT_EQ(clipped(c.text, limit), expected) << "limit " << limit;
        }
    }
}

TEST(Characters, WalkStopsWhenTold) {
    std::vector<std::string_view> seen;
    // False after the third character ends the walk before "z" and becomes its result. The empty
    // text makes no call, so even a callback that refuses everything leaves the result true.
    EXPECT_FALSE(forEachCharacter("ae\u0301\r\nz", [&](std::string_view character) {
        seen.push_back(character);
        return seen.size() < 3;
    }));
    EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "e\u0301", "\r\n"}));
    EXPECT_TRUE(forEachCharacter("", [](std::string_view) { return false; }));
}

// U+200D joins what follows only after a pictograph, hence 2 for the letter and the thumb; five
// regional indicators make two pairs and one left over, hence 3. In the last row E2 82 counts as
// one U+FFFD, which the mark then joins.
TEST(Characters, CountAcrossTheASCIIFastPath) {
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"\r\n", 1},
        {"\n\r", 2},
        {"\r\r\n\n", 3},
        {"line one\r\nline two\r\n", 18},
        {"0123456\r\n89abcdef", 16}, // CR LF straddles an eight-byte word
        {"e\u0301", 1},
        {"abcdefghijklmnop\u0301", 16}, // a mark joins the last letter of a long ASCII run
        {"abcdefghijklmnop\u200d", 16},
        {"abcdefghijklmnop\u0301q", 17},
        {"\u0301abc", 4},
        {"\r\u0301", 2},
        {"a\u200d\U0001F44D", 2},
        {"\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466", 1},
        {"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8\U0001F1EF", 3},
        {"\u4efb\u52a1\uff1a\u4fee\u590d", 5},
        {"\u1100\u1161\u11a8", 1}, // Hangul jamo form one syllable
        {"x\U0001F44D\U0001F3FDy", 3},
        {"\xff\xfe", 2}, // each ill-formed subpart counts as one U+FFFD
        {"a\xe2\x82\u0301", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterCount(c.text), c.count) << c.text;
        EXPECT_TRUE(fitsIn(c.text, c.count)) << c.text;
        if (c.count > 0) {
            EXPECT_FALSE(fitsIn(c.text, c.count - 1)) << c.text;
        }
    }
}

TEST(Characters, ClipNeverSplitsACharacter) {
    // Seven code points and 25 bytes that count as one character, so a cut made by code point or
    // byte would break it.
    const std::string family = "\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466";
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "ab" + ellipsis},
        {"abcd", 1, ellipsis},
        {"abcd", 0, ""},
        {"", 0, ""},
        {"a\r\nb", 3, "a\r\nb"},
        {"a\r\nbc", 3, "a\r\n" + ellipsis},
        {family + family + "x", 2, family + ellipsis},
        {family + "x", 2, family + "x"},
        {"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8\U0001F1EF\U0001F1F5", 2, "\U0001F1E8\U0001F1F3" + ellipsis},
        {"ne\u0301e\u0301", 2, "n" + ellipsis},
        {"\u4efb\u52a1\uff1a\u4fee\u590d", 4, "\u4efb\u52a1\uff1a" + ellipsis},
        {"\u4efb\u52a1\uff1a\u4fee\u590d", 5, "\u4efb\u52a1\uff1a\u4fee\u590d"},
    };
    for (const auto& c : cases) EXPECT_EQ(clipped(c.text, c.limit), c.expected) << c.text << " / " << c.limit;

    // The result has 80 characters, 79 letters and the ellipsis, yet at 82 bytes it is longer than
    // the 81 it came from: limits count characters, not storage.
    const std::string title(81, 't');
    const std::string cut = clipped(title, 80);
    EXPECT_EQ(cut, std::string(79, 't') + ellipsis);
    EXPECT_EQ(characterCount(cut), 80u);
    EXPECT_EQ(clipped(std::string(80, 't'), 80), std::string(80, 't'));
}

TEST(Whitespace, ClassMatchesUnicodeSpaceSeparatorsPlusTabAndNewlines) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Category Zs has no tab or newlines, which are controls, and no U+2028 or U+2029, which
        // have categories of their own, so these are added by hand.
        const bool expected = utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS ||
                              (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        ASSERT_EQ(isWhitespaceOrNewline(c), expected) << std::hex << static_cast<unsigned>(c);
    }
}

// Ill-formed bytes stop the trim: in E3 80 80 E3 80 the full ideographic space goes from the
// front, while the cut one stays at the end. From the end, the trim must find where the last
// character begins even behind stray continuation bytes, as in the last row.
TEST(Whitespace, TrimRemovesTheClassFromBothEndsOnly) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  two  words  ", "two  words"},
        {"\u3000\u00a0\u2028title\u2029\u0085\u202f", "title"},
        {"\r\n\r\nfirst\r\n", "first"},
        {"a\u00a0b", "a\u00a0b"},
        {"\u200bword\u200b", "\u200bword\u200b"}, // zero-width space is a format character, not a space
        {"\ufeffword", "\ufeffword"},
        {" \u0301x", "\u0301x"},
        {"\xff ", "\xff"},
        {" \x80", "\x80"},
        {" \xe3\x80", "\xe3\x80"}, // a cut ideographic space is no space
        {"\xe3\x80\x80\xe3\x80", "\xe3\x80"},
        {"\x80\x80\x80\x80\xe3\x80\x80", "\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.text), c.expected) << c.text;

    const std::string text = "  kept  ";
    const std::string_view view = trimmed(text);
    EXPECT_EQ(view.data(), text.data() + 2) << "a view into the input, not a copy";
}

// A maximal subpart is the longest start of a well-formed sequence, or a single byte if there is
// none. E2 82 could still become a character and gives one U+FFFD; in ED A0 80 the ED allows only
// 80 to 9F next, so the three bytes stand alone and give three.
TEST(UTF8, RepairReplacesEachMaximalSubpart) {
    const std::string r = "\uFFFD";
    // Some literals are split because a hex escape takes in all hex digits after it: "\x82A" would
    // be read as one number.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {"\u00e9\u4efb\U0001F600\U0010FFFF\uFFFD", "\u00e9\u4efb\U0001F600\U0010FFFF\uFFFD"},
        {"\x80", r},
        {"\xbf\xbf", r + r},
        {"\xc0\xaf", r + r},         // overlong "/"
        {"\xc1\xbf", r + r},         // overlong
        {"\xe0\x80\xaf", r + r + r}, // overlong, three bytes
        {"\xe0\x9f\xbf", r + r + r},
        {"\xf0\x80\x80\xaf", r + r + r + r}, // overlong, four bytes
        {"\xf0\x8f\xbf\xbf", r + r + r + r},
        {"\xed\xa0\x80", r + r + r},         // high surrogate
        {"\xed\xbf\xbf", r + r + r},         // low surrogate
        {"\xf4\x90\x80\x80", r + r + r + r}, // U+110000
        {"\xf5\x80\x80\x80", r + r + r + r},
        {"\xf8\x88\x80\x80\x80", r + r + r + r + r},
        {"\xfe\xff", r + r},
        {"\xe2\x82", r}, // truncated at the end
        {"\xe2\x82"
         "A",
         r + "A"},
        {"\xf0\x9f\x98", r},
        {"\xf0\x9f\x98"
         "\xf0\x9f\x98\x80",
         r + "\U0001F600"},
        {"a\xc3", "a" + r},
        // The worked examples of the Unicode standard's U+FFFD substitution practice.
        {"\xc0\xaf\xe0\x80\xbf\xf0\x81\x82\x41", r + r + r + r + r + r + r + r + "A"},
        {"\xed\xa0\x80\xed\xbf\xbf\xed\xaf\x41", r + r + r + r + r + r + r + r + "A"},
        {"\xf4\x91\x92\x93\xff\x41\x80\xbf\x42", r + r + r + r + r + "A" + r + r + "B"},
        {"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", r + r + r + r + "A"},
        {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validUTF8(c.bytes), c.expected) << c.bytes;
        // Well-formed text comes back unchanged, so equality with the expected text tells whether
        // the input was valid. A genuine U+FFFD in the input is valid.
        EXPECT_EQ(isValidUTF8(c.bytes), c.bytes == c.expected) << c.bytes;
        EXPECT_TRUE(isValidUTF8(validUTF8(c.bytes)));
    }
}

// Python's hex() writes lower case, and the comparison at the end needs the same form from here.
std::string hex(std::string_view bytes) { return test::hexString(bytes); }

// Python's UTF-8 decoder follows the same substitution practice: compare on
// random bytes drawn mostly from the lead and continuation ranges.
TEST(UTF8, RepairAgreesWithPythonOnRandomBytes) {
    // The fixed seed and plain remainders give the same samples with any standard library, which
    // the standard's distributions don't promise.
    std::mt19937 random(20240501);
    const unsigned char alphabet[] = {'a',  0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0,
                                      0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::vector<std::string> samples;
    for (int i = 0; i < 3000; ++i) {
        std::string sample;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) sample += static_cast<char>(alphabet[random() % sizeof alphabet]);
        samples.push_back(sample);
    }

    char directory[] = "/tmp/rede-utf8-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string input = std::string(directory) + "/samples";
    {
        // The block closes the file, and so flushes it, before Python opens it.
        std::ofstream out(input);
        for (const std::string& s : samples) out << hex(s) << '\n';
    }
    const std::string command = "python3 -c 'import sys\n"
                                "for line in open(sys.argv[1]):\n"
                                "    b = bytes.fromhex(line.strip())\n"
                                "    print(b.decode(\"utf-8\", \"replace\").encode(\"utf-8\").hex())' " +
                                input;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Reading to the end first lets Python finish writing; a missing python3 or an exception then
    // shows as a non-zero status.
    ASSERT_EQ(pclose(pipe), 0);
    std::remove(input.c_str());
    std::remove(directory);

    std::istringstream lines(output);
    std::string expected;
    for (const std::string& s : samples) {
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(hex(validUTF8(s)), expected) << "input " << hex(s);
    }
}

} // namespace
} // namespace rede::text
