#include "kit/logs/json_line_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace rede {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Feed {
    JSONLineBuffer buffer;
    std::vector<std::string> lines;

    explicit Feed(std::int64_t limit = JSONLineBuffer::observerMaximumLineBytes) : buffer(limit) {}
    Feed& operator<<(std::string_view chunk) {
        buffer.append(bytes(chunk), [&](std::string_view line) { lines.emplace_back(line); });
        return *this;
    }
};

using Lines = std::vector<std::string>;

TEST(JSONLineBuffer, HoldsTheTailUntilItsNewline) {
    Feed feed;
    feed << "a\nb";
    EXPECT_EQ(feed.lines, Lines{"a"});
    EXPECT_EQ(feed.buffer.pending, "b");
    EXPECT_EQ(feed.buffer.uncommittedBytes, 1u);

    feed << "c\n";
    EXPECT_EQ(feed.lines, (Lines{"a", "bc"}));
    EXPECT_EQ(feed.buffer.pending, "");
    EXPECT_EQ(feed.buffer.uncommittedBytes, 0u);
}

TEST(JSONLineBuffer, SplitsLikeTheBytesSayWhateverTheChunking) {
    struct Case {
        std::vector<std::string_view> chunks;
        Lines lines;
        std::uint64_t uncommitted;
    };
    const std::vector<Case> cases{
        {{"\n\n"}, {"", ""}, 0},
        {{"x\r\n"}, {"x\r"}, 0},
        {{"", "ab", "", "\n"}, {"ab"}, 0},
        {{"{\"a\":1}\n{\"b\"", ":2}\n{"}, {"{\"a\":1}", "{\"b\":2}"}, 1},
        {{"one\ntwo\nthree"}, {"one", "two"}, 5},
    };
    for (const auto& c : cases) {
        Feed feed;
        for (auto chunk : c.chunks) feed << chunk;
        EXPECT_EQ(feed.lines, c.lines);
        EXPECT_EQ(feed.buffer.uncommittedBytes, c.uncommitted);
    }
}

TEST(JSONLineBuffer, EmptyAppendChangesNothing) {
    Feed feed;
    feed << "pa";
    const JSONLineBuffer before = feed.buffer;
    feed << "";
    EXPECT_EQ(feed.buffer, before);
    EXPECT_TRUE(feed.lines.empty());
}

TEST(JSONLineBuffer, DropsLinesOverTheLimitAcrossAppends) {
    Feed exact(4);
    exact << "abcd\n";
    EXPECT_EQ(exact.lines, Lines{"abcd"});
    EXPECT_EQ(exact.buffer.discardedLines, 0);

    Feed whole(4);
    whole << "abcde\nxy\n";
    EXPECT_EQ(whole.lines, Lines{"xy"});
    EXPECT_EQ(whole.buffer.discardedLines, 1);

    Feed split(4);
    split << "abc";
    EXPECT_EQ(split.buffer.uncommittedBytes, 3u);
    split << "de";
    EXPECT_TRUE(split.buffer.dropping);
    EXPECT_TRUE(split.buffer.pending.empty());
    EXPECT_EQ(split.buffer.uncommittedBytes, 5u);
    split << "fgh";
    EXPECT_EQ(split.buffer.uncommittedBytes, 8u);
    EXPECT_EQ(split.buffer.discardedLines, 1);
    split << "\nz\n";
    EXPECT_EQ(split.lines, Lines{"z"});
    EXPECT_EQ(split.buffer.discardedLines, 1);
    EXPECT_FALSE(split.buffer.dropping);
    EXPECT_EQ(split.buffer.uncommittedBytes, 0u);
}

TEST(JSONLineBuffer, UncommittedBytesAlwaysCountTheTail) {
    // Byte-by-byte feeding must end where one append of the same bytes ends.
    const std::string text = "{\"t\":1}\n\nlong-line-dropped\nok\npartial";
    Feed whole(8);
    whole << text;
    Feed single(8);
    for (char c : text) single << std::string_view(&c, 1);
    EXPECT_EQ(single.lines, whole.lines);
    EXPECT_EQ(single.buffer, whole.buffer);
    EXPECT_EQ(whole.buffer.uncommittedBytes, std::string_view("partial").size());
    EXPECT_EQ(whole.lines, (Lines{"{\"t\":1}", "", "ok"}));
    EXPECT_EQ(whole.buffer.discardedLines, 1);
}

} // namespace
} // namespace rede
