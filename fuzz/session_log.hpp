#pragma once

// One agent's session log through the parser, line by line, then the parser's
// checkpoint through its file form and back.
#include "fuzz/fuzz_support.hpp"
#include "kit/logs/json_line_buffer.hpp"
#include "kit/logs/line_window.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace rede::fuzz {

// The bytes as the log reader reads them: reads of varying size into a small
// window that keeps the unfinished line in front of the next read.
inline SessionLogState readThroughWindow(Agent agent, std::string_view input) {
    SessionLogParser parser(agent, "fuzz-session");
    JSONLineBuffer buffer;
    LineWindow window(JSONLineBuffer::padding, 256);
    static constexpr std::size_t sizes[] = {1, 3, 64, 1000, 7};
    for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], input.size() - at);
        std::memcpy(window.room(n).data(), input.data() + at, n);
        const std::size_t carried = window.held().size();
        window.commit(n);
        window.keepLast(buffer.appendInPlace(window.held(), carried,
                                             [&parser](std::string_view line) { parser.consumePadded(line); }));
        at += n;
    }
    return parser.state();
}

inline void parseSessionLog(Agent agent, std::string_view input) {
    const std::string_view whole = input;
    auto parser = std::make_shared<SessionLogParser>(agent, "fuzz-session");
    std::int64_t lines = 0;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        parser->consume(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
        ++lines;
    }
    REDE_FUZZ_CHECK(parser->malformedLines() <= lines);
    // Lines parsed where they lie in the reader's window read as lines on their own.
    std::string terminated(whole);
    if (!terminated.empty() && terminated.back() != '\n') terminated.push_back('\n');
    REDE_FUZZ_CHECK(readThroughWindow(agent, terminated) == parser->state());
    // Every task can go to the phone: valid, in the wire form, with its own id.
    std::set<std::string> ids;
    for (const RedeTask& task : parser->tasks()) {
        REDE_FUZZ_CHECK(task.agent == agent);
        REDE_FUZZ_CHECK(ids.insert(task.id).second);
        try {
            task.validate();
            (void)TaskCodec::compact(task);
        } catch (const ProtocolError&) {
            fail("a parsed task cannot be sent", __FILE__, __LINE__);
        }
    }

    // A restart resumes exactly where the parser stopped.
    SessionCursorCache::Checkpoint checkpoint;
    checkpoint.path = "/logs/session.jsonl";
    checkpoint.agent = agent;
    checkpoint.parser = parser;
    const std::string file = SessionCursorCache::encode(checkpoint);
    const auto restored = SessionCursorCache::decode(file);
    REDE_FUZZ_CHECK(restored.has_value());
    REDE_FUZZ_CHECK(restored->parser->state() == parser->state());
    REDE_FUZZ_CHECK(SessionLogParser::decode(parser->encode()).state() == parser->state());
}

} // namespace rede::fuzz
