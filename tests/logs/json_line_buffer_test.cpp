#include "kit/logs/json_line_buffer.hpp"
#include "kit/logs/line_window.hpp"

#include "kit/logs/session_log_parser.hpp"
#include "support/log_corpus.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>

#include <string>
#include <string_view>
#include <vector>

namespace rede {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds the buffer as a plain caller does, or, with a window, as the log
// reader does: the unfinished line stays in the window, in front of the
// next read.
struct Feed {
    JSONLineBuffer buffer;
    std::vector<std::string> lines;
    std::optional<LineWindow> window;

    explicit Feed(std::int64_t limit = JSONLineBuffer::observerMaximumLineBytes,
                  std::optional<std::size_t> windowCapacity = std::nullopt)
        : buffer(limit) {
        if (windowCapacity) window.emplace(JSONLineBuffer::padding, *windowCapacity);
    }
    Feed& operator<<(std::string_view chunk) {
        auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
        if (!window) {
            buffer.append(bytes(chunk), onLine);
            return *this;
        }
        const auto room = window->room(chunk.size());
        if (!chunk.empty()) std::memcpy(room.data(), chunk.data(), chunk.size());
        const std::size_t carried = window->held().size();
        window->commit(chunk.size());
        window->keepLast(buffer.appendInPlace(window->held(), carried, onLine));
        return *this;
    }
    // The unfinished line the next bytes continue.
    std::string tail() const {
        if (!window) return buffer.pending;
        const auto held = window->held();
        return {reinterpret_cast<const char*>(held.data()), held.size()};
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

TEST(JSONLineBuffer, ANegativeLimitTakesNoLineNotEvenAnEmptyOne) {
    for (const auto window : {std::optional<std::size_t>{}, std::optional<std::size_t>{1024}}) {
        SCOPED_TRACE(window.value_or(0));
        Feed feed(-1, window);
        feed << "ab\n\n";
        EXPECT_TRUE(feed.lines.empty());
        EXPECT_EQ(feed.buffer.discardedLines, 2);
        EXPECT_EQ(feed.buffer.uncommittedBytes, 0u);
        EXPECT_FALSE(feed.buffer.dropping);
        feed << "x";
        EXPECT_TRUE(feed.buffer.dropping);
        EXPECT_EQ(feed.buffer.uncommittedBytes, 1u);
        feed << "y\n";
        EXPECT_TRUE(feed.lines.empty());
        EXPECT_EQ(feed.buffer.discardedLines, 3);
        EXPECT_EQ(feed.buffer.uncommittedBytes, 0u);
        EXPECT_FALSE(feed.buffer.dropping);
    }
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

// What the buffer must deliver for a whole stream, whatever the reads were.
struct Expected {
    Lines lines;
    std::int64_t discarded = 0;
    std::uint64_t tail = 0;
};

Expected referenceSplit(std::string_view text, std::size_t limit) {
    Expected out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        if (i - start <= limit)
            out.lines.emplace_back(text.substr(start, i - start));
        else
            ++out.discarded;
        start = i + 1;
    }
    out.tail = text.size() - start;
    return out;
}

TEST(JSONLineBuffer, AnyReadBoundariesGiveTheLinesOfTheWholeStream) {
    // Lines around the limit, CRLF endings, empty lines and an unterminated
    // tail, cut at random points and at the reader's fixed chunk size.
    constexpr std::size_t limit = 300;
    std::mt19937_64 random(7);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            const std::size_t length =
                std::array<std::size_t, 6>{0, 1, limit - 1, limit, limit + 1, 5000}[random() % 6];
            for (std::size_t j = 0; j < length; ++j) text.push_back(static_cast<char>('a' + (j + i) % 26));
            if (random() % 3 == 0) text.push_back('\r');
            text.push_back('\n');
        }
        text.append(static_cast<std::size_t>(random() % 50), 'z');
        const Expected expected = referenceSplit(text, limit);

        // A small window, so that it both moves its unfinished line and grows.
        for (const auto window : {std::optional<std::size_t>{}, std::optional<std::size_t>{1024}}) {
            for (const std::size_t fixed : {std::size_t{0}, std::size_t{64}, std::size_t{limit + 1}}) {
                Feed feed(limit, window);
                for (std::size_t at = 0; at < text.size();) {
                    const std::size_t n = std::min(text.size() - at, fixed ? fixed : 1 + random() % 700);
                    feed << std::string_view(text).substr(at, n);
                    at += n;
                }
                SCOPED_TRACE(testing::Message()
                             << "round " << round << " chunk " << fixed << " window " << window.value_or(0));
                EXPECT_EQ(feed.lines, expected.lines);
                EXPECT_EQ(feed.buffer.discardedLines, expected.discarded);
                EXPECT_EQ(feed.buffer.uncommittedBytes, expected.tail);
                EXPECT_LE(feed.tail().size(), limit);
                EXPECT_EQ(feed.tail().size(), feed.buffer.dropping ? 0 : expected.tail);
            }
        }
    }
}

TEST(JSONLineBuffer, HandsOverLinesWholeInTheReadWithoutCopying) {
    // A line that is whole in the appended bytes is the caller's memory; one
    // that began in an earlier read comes from the buffer's own.
    const std::string chunk = "first\nsecond\nthi";
    JSONLineBuffer buffer;
    std::vector<const char*> starts;
    buffer.append(bytes(chunk), [&](std::string_view line) { starts.push_back(line.data()); });
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], chunk.data());
    EXPECT_EQ(starts[1], chunk.data() + 6);

    const std::string rest = "rd\n";
    std::string joined;
    buffer.append(bytes(rest), [&](std::string_view line) { joined = line; });
    EXPECT_EQ(joined, "third");
}

TEST(JSONLineBuffer, CarriesAVeryLongLineAcrossManyReads) {
    // The longest accepted line, in reads of the reader's size, arrives intact.
    std::string line(JSONLineBuffer::observerMaximumLineBytes, 'q');
    line.front() = '{';
    line.back() = '}';
    const std::string text = line + "\n" + line + "x\n{}\n";
    for (const auto window : {std::optional<std::size_t>{}, std::optional<std::size_t>{LineWindow::defaultCapacity}}) {
        Feed feed(JSONLineBuffer::observerMaximumLineBytes, window);
        for (std::size_t at = 0; at < text.size(); at += 65'536) feed << std::string_view(text).substr(at, 65'536);
        ASSERT_EQ(feed.lines.size(), 2u);
        EXPECT_EQ(feed.lines[0], line);
        EXPECT_EQ(feed.lines[1], "{}");
        EXPECT_EQ(feed.buffer.discardedLines, 1);
        EXPECT_EQ(feed.buffer.uncommittedBytes, 0u);
    }
}

// Bytes of [data, data + size) that are in memory, by whole pages.
std::size_t residentBytes(const std::uint8_t* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (to <= from) return 0;
    std::vector<unsigned char> in((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) * page;
}

TEST(JSONLineBuffer, ReadsOfAWholeChunkLandOnACacheLine) {
    // The kernel copies into an address a few bytes past a page's start
    // several times slower, and a large heap block starts 16 bytes in.
    // Reads of whole chunks after any unfinished line, a new log's first
    // read and the read after the window grew must all start aligned.
    constexpr std::size_t chunk = 65'536;
    LineWindow window(JSONLineBuffer::padding, LineWindow::defaultCapacity, 1u << 20);
    std::mt19937 random(7);
    auto aligned = [](std::span<std::uint8_t> room) {
        return reinterpret_cast<std::uintptr_t>(room.data()) % LineWindow::readAlignment == 0;
    };
    for (int log = 0; log < 20; ++log) {
        window.clear();
        for (int read = 0; read < 20; ++read) {
            const std::size_t carried = window.held().size();
            const auto room = window.room(chunk);
            EXPECT_TRUE(aligned(room)) << "log " << log << ", read " << read << ", after " << carried << " bytes";
            std::memset(room.data(), 'x', chunk);
            window.commit(chunk);
            // Mostly short unfinished lines, now and then one long enough to grow the window.
            const std::size_t tail = random() % 8 == 0 ? window.held().size() : random() % 5000;
            window.keepLast(std::min(tail, window.held().size()));
        }
    }
}

TEST(JSONLineBuffer, AWindowFittedToAShorterLogGivesBackItsLongLinesPages) {
    // A reader goes from a log with a long line to shorter ones: the pages
    // the long line wrote go back, and what the window holds or reads next
    // still arrives byte for byte, not as the zeros those pages read as now.
    constexpr std::size_t kept = 8192;
    constexpr std::size_t chunk = 4096;
    auto line = [](std::size_t size, char fill) {
        std::string out(size, fill);
        out.front() = '{';
        out.back() = '}';
        return out;
    };
    const std::string longest = line(600'000, 'a');
    Feed feed(JSONLineBuffer::observerMaximumLineBytes, kept);
    auto feedAll = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size(); at += chunk) feed << std::string_view(text).substr(at, chunk);
    };
    feedAll(longest + "\n");
    ASSERT_EQ(feed.lines, Lines{longest});
    feed.window->clear();
    const std::uint8_t* room = feed.window->held().data();
    EXPECT_GE(residentBytes(room + kept, longest.size() - kept), 500'000u);

    // A log that may still need most of the room keeps it.
    feed.window->fit(400'000);
    EXPECT_GE(residentBytes(room + kept, longest.size() - kept), 500'000u);

    // An unfinished line held in the window stays whole.
    const std::string held = line(100'000, 'b');
    feed << std::string_view(held).substr(0, 60'000);
    feed.window->fit(50'000);
    EXPECT_LT(residentBytes(room + 200'000, longest.size() - 200'000), 50'000u);
    feedAll(held.substr(60'000) + "\n");
    ASSERT_EQ(feed.lines.size(), 2u);
    EXPECT_EQ(feed.lines[1], held);

    // A shorter log gives back all but the kept bytes; its long line reads whole.
    feed.window->clear();
    feed.window->fit(30'000);
    EXPECT_LT(residentBytes(room + kept, longest.size() - kept), 2 * chunk);
    const std::string shorter = line(20'000, 'c');
    feedAll(shorter + "\n{}\n");
    ASSERT_EQ(feed.lines.size(), 4u);
    EXPECT_EQ(feed.lines[2], shorter);
    EXPECT_EQ(feed.lines[3], "{}");
}

TEST(JSONLineBuffer, TheRoomForAReadIsMappedBeforeTheReadLandsInIt) {
    // The kernel's copy into a page not yet mapped waits for the process's
    // memory-map lock, which other threads' allocations hold: the pages of the
    // room are mapped first, in a new window, in one grown for a long line,
    // and after a fit gave them back.
    // Only pages the window wrote are looked at: the allocator may hand it
    // pages that are resident already, and those past its writes are not its own.
    constexpr std::size_t chunk = 65'536;
    constexpr int reads = 12;
    LineWindow window(JSONLineBuffer::padding, LineWindow::defaultCapacity, 1u << 20);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto readInto = [&](const char* when) {
        const auto room = window.room(chunk);
        // Whole pages inside the room; the ones at its ends may be shared.
        const std::size_t whole = chunk / page - 1;
        EXPECT_GE(residentBytes(room.data(), room.size()), whole * page) << when;
        std::memset(room.data(), 'x', chunk);
        window.commit(chunk);
    };
    for (int log = 0; log < 2; ++log) {
        // One unfinished line across reads grows the window to its largest.
        for (int read = 0; read < reads; ++read) readInto(log == 0 ? "first log" : "after a fit");
        window.clear();
        window.fit(chunk);
        const std::uint8_t* base = window.room(0).data();
        EXPECT_LT(residentBytes(base + LineWindow::defaultCapacity, reads * chunk - LineWindow::defaultCapacity),
                  2 * page);
        window.clear();
    }
}

TEST(JSONLineBuffer, InPlaceReadsParseLikePlainAppends) {
    // Generated logs with CRLF files, cut last lines, corrupt lines and long
    // tool outputs, read as the log reader reads them: the unfinished line
    // kept in a window (small enough to move and grow), padding after every
    // read. Every line must reach the parser exactly as a plain append hands
    // it over, and the spare bytes must never be read as part of a line.
    corpus::Options options;
    options.seed = 11;
    options.files = 12;
    options.totalBytes = 12 * 60'000;
    options.bulk = 0.05;
    const corpus::LogCorpus logs(options);
    std::size_t tasks = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const corpus::File file = logs.file(i);
        SCOPED_TRACE(file.relativePath);
        SessionLogParser plain(file.agent, file.sessionID);
        SessionLogParser inPlace(file.agent, file.sessionID);
        JSONLineBuffer plainBuffer;
        JSONLineBuffer inPlaceBuffer;
        plainBuffer.append(bytes(file.bytes), [&plain](std::string_view line) { plain.consume(line); });
        LineWindow window(JSONLineBuffer::padding, 8192);
        constexpr std::size_t chunk = 4096;
        for (std::size_t at = 0; at < file.bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, file.bytes.size() - at);
            const auto room = window.room(n);
            std::memcpy(room.data(), file.bytes.data() + at, n);
            std::memset(room.data() + n, '}', JSONLineBuffer::padding);
            const std::size_t carried = window.held().size();
            window.commit(n);
            window.keepLast(inPlaceBuffer.appendInPlace(
                window.held(), carried, [&inPlace](std::string_view line) { inPlace.consumePadded(line); }));
        }
        EXPECT_EQ(inPlace.state(), plain.state());
        const auto held = window.held();
        inPlaceBuffer.pending.assign(reinterpret_cast<const char*>(held.data()), held.size());
        EXPECT_EQ(inPlaceBuffer, plainBuffer);
        tasks += plain.tasks().size();
    }
    EXPECT_GT(tasks, logs.size());
}

} // namespace
} // namespace rede
