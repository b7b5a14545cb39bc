/*
 * Checks raw deflate streams in both directions against the gzip command, and tests the output
 * limit and the refusal of damaged input. The fixture turns gzip files into raw streams and back
 * by removing or adding the header and trailer, passing data through files in its scratch
 * directory. The tests without a fixture use compress() and decompress() alone; failureOf() turns
 * the expected exception into a code that can be compared.
 */
#include "kit/platform/deflate.hpp"

#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace rede::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t noLimit = std::size_t{1} << 30;

// GNU gzip is the independent oracle; its files carry a 10-byte header (with -n:
// no name, no time) and an 8-byte trailer (CRC-32, size) around the raw stream.
class DeflateGzipTest : public ::testing::Test {
protected:
    static void writeFile(const std::string& path, const Bytes& bytes) {
        test::writeAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    static Bytes readFile(const std::string& path) {
        const std::string text = test::readAll(path);
        return Bytes(text.begin(), text.end());
    }
    // A separate void function, because ASSERT_EQ returns without a value and cannot stand in the
    // helpers that return Bytes. A failure here ends run() alone; its caller goes on.
    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Cutting at fixed offsets is valid only while the header has no optional fields. The -n flag
    // leaves out name and time, and the zero check on byte 3 confirms it.
    Bytes gzipRawStream(const Bytes& input, int level) {
        writeFile(dir_ / "in", input);
        run("gzip -n -" + std::to_string(level) + " -c '" + dir_ / "in" + "' > '" + dir_ / "in.gz" + "'");
        const Bytes file = readFile(dir_ / "in.gz");
        EXPECT_GE(file.size(), 18u);
        EXPECT_EQ(file[3], 0) << "gzip wrote optional header fields";
        return Bytes(file.begin() + 10, file.end() - 8);
    }

    Bytes gunzip(const Bytes& rawStream, const Bytes& original) {
        Bytes file = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
        file.insert(file.end(), rawStream.begin(), rawStream.end());
        // gzip compares this checksum and the size with what it unpacked and exits with an error
        // on a mismatch, which run() reports. Both are stored lowest byte first: a size of 3000,
        // or 0x0BB8, becomes B8 0B 00 00.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), original.data(), static_cast<uInt>(original.size()));
        const auto size = static_cast<std::uint32_t>(original.size());
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        writeFile(dir_ / "ours.gz", file);
        run("gzip -d -c '" + dir_ / "ours.gz" + "' > '" + dir_ / "ours" + "'");
        return readFile(dir_ / "ours");
    }

    test::ScratchDirectory dir_;
};

Bytes pseudoRandom(std::size_t count, std::uint32_t seed) {
    Bytes out(count);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

Bytes jsonLike(std::size_t count) {
    const std::string unit = R"({"id":"1a2b3c4d","t":"Refactor the parser","s":"running","p":0.5},)";
    Bytes out;
    while (out.size() < count) out.insert(out.end(), unit.begin(), unit.end());
    // The loop adds whole units and may overshoot; for 3000 bytes it stops at 46 copies of 66
    // bytes, 3036, and the cut makes the size exact.
    out.resize(count);
    return out;
}

struct Sample {
    const char* name;
    Bytes bytes;
};

std::vector<Sample> samples() {
    return {
        {"one byte", Bytes{'x'}},
        {"text, one step", jsonLike(3000)},
        {"text, many steps", jsonLike(200'000)},
        {"zeros", Bytes(100'000, 0)},
        {"incompressible", pseudoRandom(50'000, 7)},
    };
}

TEST_F(DeflateGzipTest, InflatesWhatGzipDeflates) {
    for (const auto& sample : samples()) {
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE(std::string(sample.name) + " at level " + std::to_string(level));
            const Bytes stream = gzipRawStream(sample.bytes, level);
            EXPECT_EQ(decompress(stream, noLimit), sample.bytes);
        }
    }
}

TEST_F(DeflateGzipTest, GzipInflatesWhatWeDeflate) {
    for (const auto& sample : samples()) {
        SCOPED_TRACE(sample.name);
        const Bytes stream = compress(sample.bytes, noLimit);
        EXPECT_EQ(gunzip(stream, sample.bytes), sample.bytes);
        EXPECT_EQ(decompress(stream, noLimit), sample.bytes);
    }
}

DeflateError::Code failureOf(auto&& call) {
    try {
        call();
    } catch (const DeflateError& error) {
        return error.code();
    }
    // Reached when call() returned normally. The recorded failure makes the test fail even where
    // the caller expects malformed, which is returned just because some value is needed.
    ADD_FAILURE() << "no DeflateError";
    return DeflateError::Code::malformed;
}

TEST(Deflate, OutputLimitIsExactAtAndAcrossStepBoundaries) {
    for (std::size_t size : {std::size_t{1}, std::size_t{5000}, stepSize, 2 * stepSize, 2 * stepSize + 1}) {
        SCOPED_TRACE(size);
        const Bytes data = jsonLike(size);
        const Bytes stream = compress(data, noLimit);
        // A limit equal to the size must pass and one byte less must fail. With 2 * stepSize + 1
        // the lower limit falls exactly on a step boundary, with a single byte still to come.
        EXPECT_EQ(decompress(stream, size), data);
        EXPECT_EQ(failureOf([&] { decompress(stream, size - 1); }), DeflateError::tooLarge);
    }
    const Bytes noise = pseudoRandom(10'000, 3);
    EXPECT_EQ(failureOf([&] { compress(noise, 100); }), DeflateError::tooLarge);
}

TEST(Deflate, BombStopsAtTheLimit) {
    // 8 MiB of zeros deflate to about 8 KiB; a 1 MiB cap must stop it.
    const Bytes bomb = compress(Bytes(8u << 20, 0), noLimit);
    ASSERT_LT(bomb.size(), 16u * 1024);
    EXPECT_EQ(failureOf([&] { decompress(bomb, 1u << 20); }), DeflateError::tooLarge);
}

TEST(Deflate, BrokenStreamsAreMalformed) {
    const Bytes data = jsonLike(20'000);
    const Bytes stream = compress(data, noLimit);

    Bytes truncated(stream.begin(), stream.end() - 1);
    Bytes trailing = stream;
    trailing.push_back(0x00);
    Bytes corrupt = stream;
    corrupt[0] = 0xFF; // reserved block type 3
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"truncated", truncated},
        {"half", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2))},
        {"bytes after the end", trailing},
        {"invalid block type", corrupt},
        {"zlib wrapper", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&bytes = bytes] { decompress(bytes, noLimit); }), DeflateError::malformed);
    }
}

TEST(Deflate, EmptyInputCompressesToTheEmptyStream) {
    // An empty input still yields a block that marks the end, so the stream has bytes; a stream
    // with none is malformed, as the test above expects.
    const Bytes stream = compress({}, noLimit);
    EXPECT_FALSE(stream.empty());
    EXPECT_TRUE(decompress(stream, noLimit).empty());
}

} // namespace
} // namespace rede::deflate
