// A parse-checkpoint file as read from the cache folder. The first byte picks
// whether the rest is the whole file, or a body the target wraps in a valid
// envelope so that the fuzzer reaches past the digest.
#include "fuzz/fuzz_support.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/logs/session_log_parser.hpp"

using namespace rede;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::text(data + 1, size - 1);
    std::string file;
    if (data[0] & 1) {
        file = "{\"body\":\"" + crypto::base64Encode(crypto::bytesOf(rest)) + "\",\"digest\":\"" +
               crypto::base64Encode(crypto::sha256(rest)) + "\"}";
    } else {
        file = std::string(rest);
    }
    const auto checkpoint = SessionCursorCache::decode(file);
    if (!checkpoint) return 0;
    REDE_FUZZ_CHECK(checkpoint->parser != nullptr);
    // What was read, written again, reads back equal.
    const std::string written = SessionCursorCache::encode(*checkpoint);
    const auto again = SessionCursorCache::decode(written);
    REDE_FUZZ_CHECK(again.has_value());
    REDE_FUZZ_CHECK(again->version == checkpoint->version && again->path == checkpoint->path &&
                    again->agent == checkpoint->agent && again->inode == checkpoint->inode &&
                    again->device == checkpoint->device && again->birthSeconds == checkpoint->birthSeconds &&
                    again->birthNanos == checkpoint->birthNanos && again->offset == checkpoint->offset &&
                    again->fileSize == checkpoint->fileSize && again->fingerprint == checkpoint->fingerprint);
    REDE_FUZZ_CHECK(again->modified.sinceReference == checkpoint->modified.sinceReference);
    REDE_FUZZ_CHECK(again->parser->state() == checkpoint->parser->state());
    return 0;
}
