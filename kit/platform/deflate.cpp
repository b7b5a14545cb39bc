#include "kit/platform/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace rede::deflate {

namespace {

constexpr int rawWindowBits = -15;

// Owns one zlib stream for either direction.
class Stream {
public:
    explicit Stream(bool encode) : encode_(encode) {
        const int status =
            encode ? deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawWindowBits, 8, Z_DEFAULT_STRATEGY)
                   : inflateInit2(&z_, rawWindowBits);
        if (status != Z_OK) throw DeflateError(DeflateError::malformed);
    }
    ~Stream() { encode_ ? deflateEnd(&z_) : inflateEnd(&z_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    z_stream& operator*() { return z_; }
    int step() { return encode_ ? ::deflate(&z_, Z_FINISH) : ::inflate(&z_, Z_FINISH); }

private:
    z_stream z_{};
    bool encode_;
};

// Grows the output geometrically but never reserves past the limit.
void append(std::vector<std::uint8_t>& output, std::span<const std::uint8_t> bytes, std::size_t limit) {
    const std::size_t needed = output.size() + bytes.size();
    if (needed > output.capacity()) output.reserve(std::min(std::max(needed, output.capacity() * 2), limit));
    output.insert(output.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> run(std::span<const std::uint8_t> input, std::size_t outputLimit, bool encode) {
    // zlib counts in uInt; callers stay far below, but never truncate silently.
    if (input.size() > std::numeric_limits<uInt>::max()) throw DeflateError(DeflateError::tooLarge);
    Stream stream(encode);
    z_stream& z = *stream;
    z.next_in = const_cast<Bytef*>(input.data()); // zlib's API is not const-correct
    z.avail_in = static_cast<uInt>(input.size());

    std::vector<std::uint8_t> output;
    std::array<std::uint8_t, stepSize> area;
    for (;;) {
        // One byte past the limit is room enough to tell that the limit is passed.
        const std::size_t left = outputLimit - output.size();
        const std::size_t room = left < area.size() ? left + 1 : area.size();
        z.next_out = area.data();
        z.avail_out = static_cast<uInt>(room);
        const uInt inputBefore = z.avail_in;
        const int status = stream.step();
        const std::size_t produced = room - z.avail_out;
        if (produced > left) throw DeflateError(DeflateError::tooLarge);
        append(output, std::span(area).first(produced), outputLimit);

        // Z_BUF_ERROR only says that no progress was possible in this step.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw DeflateError(DeflateError::malformed);
        if (status == Z_STREAM_END) {
            if (z.avail_in != 0) throw DeflateError(DeflateError::malformed);
            return output;
        }
        const bool stalled = produced == 0 && z.avail_in == inputBefore;
        if (stalled || (z.avail_in == 0 && z.avail_out != 0)) throw DeflateError(DeflateError::malformed);
    }
}

} // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input, std::size_t outputLimit) {
    return run(input, outputLimit, true);
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input, std::size_t outputLimit) {
    return run(input, outputLimit, false);
}

} // namespace rede::deflate
