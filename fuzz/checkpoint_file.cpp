// A parse-checkpoint file as read from the cache folder. The first byte picks
// whether the rest is the whole file, or a body the target wraps in a valid
// envelope so that the fuzzer reaches past the digest.
#include "fuzz/fuzz_support.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"

#include <string_view>
#include <vector>

using namespace rede;

namespace {

// A prompt, a tool call and an ending, in each agent's own records.
std::vector<std::string_view> moreLines(Agent agent) {
    switch (agent) {
    case Agent::codex:
        return {
            R"({"timestamp":"2026-01-05T12:00:00Z","type":"event_msg","payload":{"type":"task_started","turn_id":"tt9"}})",
            R"({"timestamp":"2026-01-05T12:00:01Z","type":"event_msg","payload":{"type":"user_message","message":"Go on"}})",
            R"({"timestamp":"2026-01-05T12:00:02Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c9"}})",
            R"({"timestamp":"2026-01-05T12:00:03Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"tt9"}})",
        };
    case Agent::claude:
        return {
            R"({"type":"user","sessionId":"s9","cwd":"/home/u/p","message":{"role":"user","content":"Go on"},"uuid":"u9","timestamp":"2026-01-05T10:00:00.000Z"})",
            R"({"type":"assistant","sessionId":"s9","message":{"role":"assistant","content":[{"type":"tool_use","id":"t9","name":"Bash","input":{"command":"ls"}}],"stop_reason":"tool_use"},"uuid":"a9","timestamp":"2026-01-05T10:00:01.000Z"})",
            R"({"type":"assistant","sessionId":"s9","message":{"role":"assistant","content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn"},"uuid":"a10","timestamp":"2026-01-05T10:00:02.000Z"})",
        };
    case Agent::cursor:
        return {
            R"({"role":"user","message":{"content":"<timestamp>2026-01-05T07:30:00Z</timestamp><user_query>Go on</user_query>"}})",
            R"({"role":"assistant","message":{"content":[{"type":"text","text":"Done."}]}})",
        };
    }
    return {};
}

} // namespace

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

    // A parser the reader would resume goes on with the log without harm, and
    // its tasks can still go to the phone.
    if (!checkpoint->parser->isConsistent()) return 0;
    SessionLogParser parser = *checkpoint->parser;
    for (const std::string_view line : moreLines(parser.agent())) parser.consume(line);
    for (const RedeTask& task : parser.tasks()) {
        try {
            task.validate();
            (void)TaskCodec::compact(task);
        } catch (const ProtocolError&) {
            fuzz::fail("a resumed task cannot be sent", __FILE__, __LINE__);
        }
    }
    return 0;
}
