/*
 * Checks that a session log parser can be saved as JSON at any line, restored, and carry on as if
 * it had never stopped. Small scripted logs and a generated corpus are fed line by line to
 * parsers, whose state then goes through encode, text and decode. Two separate questions are
 * tested: whether decoding accepts the JSON's shape, with ProtocolError as the refusal, and
 * whether isConsistent accepts the values inside. A state can pass the first and fail the second,
 * so a caller has to ask isConsistent after decoding and before consuming more lines.
 */
#include "kit/logs/session_log_checkpoint.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/model/task_codec.hpp"

#include "support/log_corpus.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>
#include <optional>

namespace rede {
namespace {

// Through the JSON text too, as a checkpoint file carries it.
SessionLogParser roundTrip(const SessionLogParser& parser) {
    return SessionLogParser::decode(JSONValue::parse(parser.encode().serialized()));
}

// Splits on newlines and drops a last piece that has none, so a log cut off in mid-line gives its
// finished lines only. For example "a\n\nb" gives "a" and an empty line, but not "b". The views
// point into the given bytes, which must outlive them.
std::vector<std::string_view> completeLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n', start)) {
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Two parsers read the same lines. One runs straight through; the other is replaced after each
// line by its own decoded copy, so a field lost in the round trip also affects how the following
// lines are read and shows up in the final comparison.
TEST(SessionLogCheckpoint, ResumingAfterEveryLineEqualsOnePass) {
    corpus::Options options;
    options.seed = 7;
    options.files = 16;
    options.totalBytes = 16 * 40000;
    options.bulk = 0.02;
    const corpus::LogCorpus logs(options);
    // Indexed by the agent's enum value, so those values must stay within 0 to 2; a further agent
    // needs a larger array. The counts are checked at the end, because a corpus without one agent
    // would leave that agent's parsing untested.
    std::size_t agentsSeen[3] = {};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const corpus::File file = logs.file(i);
        SCOPED_TRACE(file.relativePath);
        ++agentsSeen[static_cast<int>(file.agent)];
        const auto lines = completeLines(file.bytes);

        SessionLogParser onePass(file.agent, file.sessionID);
        for (auto line : lines) onePass.consume(line);

        SessionLogParser resumed(file.agent, file.sessionID);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            resumed.consume(lines[k]);
            SessionLogParser decoded = roundTrip(resumed);
            // ASSERT rather than EXPECT: once the states differ, the lines after it would fail as
            // well and hide the one that caused it.
            ASSERT_EQ(decoded.state(), resumed.state()) << "after line " << k + 1;
            ASSERT_TRUE(decoded.isConsistent()) << "after line " << k + 1;
            // The decoded copy takes over here. Going on with the old parser would test encoding
            // only, not resuming.
            resumed = std::move(decoded);
        }
        EXPECT_EQ(resumed.state(), onePass.state());
        // An ignored session may end without tasks; in the others an empty list would mean that
        // the comparison above proved little.
        if (!onePass.state().ignored) {
            EXPECT_FALSE(onePass.tasks().empty());
        }
    }
    for (auto seen : agentsSeen) EXPECT_GT(seen, 0u) << "the sample should hold every agent";
}

// Small state with uneven counts. Prompt b has no timestamp and makes no task but still takes a
// number, so three prompts give two tasks with ordinals 1 and 3. The last line is not JSON and
// raises malformedLines to 1.
SessionLogParser sampleParser() {
    SessionLogParser parser(Agent::cursor, "checkpoint-sample");
    parser.consume(
        R"({"role":"user","message":{"content":"<timestamp>2026-01-05T07:00:00Z</timestamp><user_query>a</user_query>"}})");
    parser.consume(R"({"role":"user","message":{"content":"<user_query>b</user_query>"}})");
    parser.consume(
        R"({"role":"user","message":{"content":"<timestamp>2026-01-05T07:01:00Z</timestamp><user_query>c</user_query>"}})");
    parser.consume("garbage");
    return parser;
}

TEST(SessionLogCheckpoint, EncodesEveryFieldUnderItsName) {
    const SessionLogParser parser = sampleParser();
    EXPECT_EQ(parser.state().cursorPromptCount, 3);
    EXPECT_EQ(parser.state().cursorOrdinals, (std::vector<std::int64_t>{1, 3}));
    const JSONValue encoded = parser.encode();
    const auto& object = *encoded.objectValue();
    for (auto key : SessionLogCheckpoint::keys) {
        // These three have no value in the sample and are left out of the object instead of being
        // written as null. The size check below then shows that no key outside the list is written
        // either.
        const bool optional = key == "branch" || key == "turnID" || key == "replyAt";
        EXPECT_EQ(object.contains(key), !optional) << key;
    }
    EXPECT_EQ(object.size(), SessionLogCheckpoint::keys.size() - 3);
    EXPECT_EQ(*object.at("agent").stringValue(), "cursor");
    EXPECT_EQ(object.at("malformedLines").numberValue(), 1.0);
    // Only prompts a and c became tasks. The first keeps the time of its own prompt,
    // 2026-01-05T07:00:00Z or 1767596400 in Unix seconds, although c came a minute later.
    EXPECT_EQ(object.at("tasks").arrayValue()->size(), 2u);
    // Task dates are seconds since 2001-01-01.
    EXPECT_EQ(object.at("tasks").arrayValue()->at(0).objectValue()->at("updated_at").numberValue(),
              1767596400.0 - Date::unixOffset);
}

TEST(SessionLogCheckpoint, RequiredKeysAndTypes) {
    const JSONValue encoded = sampleParser().encode();
    for (auto key : SessionLogCheckpoint::keys) {
        JSONValue copy = encoded;
        copy.objectValue()->erase(std::string(key));
        // Reading is more lenient than writing: six keys may be missing here, while the encoder
        // left out three for the same sample. For these six, null is accepted just like absence;
        // without one of the other keys decoding throws.
        const bool optional = key == "branch" || key == "current" || key == "turnID" || key == "cursorPromptCount" ||
                              key == "cursorOrdinals" || key == "replyAt";
        if (optional) {
            EXPECT_NO_THROW(SessionLogParser::decode(copy)) << key;
            copy.objectValue()->insert_or_assign(std::string(key), JSONValue(nullptr));
            EXPECT_NO_THROW(SessionLogParser::decode(copy)) << key << " as null";
        } else {
            EXPECT_THROW(SessionLogParser::decode(copy), ProtocolError) << key;
        }
    }
    // Each entry replaces one value in an otherwise valid checkpoint, so a refusal can only come
    // from that value. Counts must be whole numbers and not strings, array elements are checked as
    // well as the array itself, and replyAt is a number, not date text.
    const struct {
        std::string_view key;
        JSONValue value;
    } wrong[] = {
        {"cwd", JSONValue(5)},
        {"agent", JSONValue("gemini")},
        {"malformedLines", JSONValue(1.5)},
        {"malformedLines", JSONValue("1")},
        {"ignored", JSONValue("false")},
        {"seenTurns", JSONValue(JSONValue::Array{JSONValue(1)})},
        {"seenMessages", JSONValue(JSONValue::Object{})},
        {"current", JSONValue(true)},
        {"cursorOrdinals", JSONValue(JSONValue::Array{JSONValue(1.25)})},
        {"tasks", JSONValue(JSONValue::Array{JSONValue("task")})},
        {"tasks", JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{})})},
        {"branch", JSONValue(JSONValue::Array{})},
        {"replyAt", JSONValue("2026-01-05T07:00:00Z")},
    };
    for (const auto& w : wrong) {
        JSONValue copy = encoded;
        copy.objectValue()->insert_or_assign(std::string(w.key), w.value);
        EXPECT_THROW(SessionLogParser::decode(copy), ProtocolError) << w.key;
    }
    EXPECT_THROW(SessionLogParser::decode(JSONValue(JSONValue::Array{})), ProtocolError);
}

// The checkpoint reader decodes straight from simdjson; it must accept and
// reject exactly what the JSONValue reader does, and read the same state.
std::optional<SessionLogState> decodedFromJSONValue(const std::string& json) {
    // Only ProtocolError counts as a refusal. Another exception type leaves the function and fails
    // the test, so a reader cannot pass by failing in an unplanned way.
    try {
        return SessionLogCheckpoint::decode(JSONValue::parse(json));
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

std::optional<SessionLogState> decodedFromSimdjson(const std::string& json) {
    // The element refers to memory owned by this parser, so decoding has to finish before the
    // function returns. Each form must be well-formed JSON; the expectation below fails on a
    // syntax error, because this comparison is about shape and values.
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    EXPECT_FALSE(parser.parse(json).get(element)) << json;
    try {
        return SessionLogCheckpoint::decode(element);
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

// Builds a list of checkpoint texts, good and bad, and gives each to both readers. An empty
// optional stands for a refusal, so one equality check covers both the verdict and the state that
// was read.
TEST(SessionLogCheckpoint, DirectDecodingAgreesWithTheJSONValueReader) {
    std::vector<std::string> forms;
    corpus::Options options;
    options.seed = 11;
    options.files = 9;
    options.totalBytes = 9 * 30000;
    const corpus::LogCorpus logs(options);
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const corpus::File file = logs.file(i);
        SessionLogParser parser(file.agent, file.sessionID);
        for (auto line : completeLines(file.bytes)) parser.consume(line);
        forms.push_back(parser.encode().serialized());
    }

    const std::string sample = sampleParser().encode().serialized();
    const JSONValue encoded = JSONValue::parse(sample);
    forms.push_back(sample);
    // Two forms for each key: first with the key missing, then with the key set to null.
    for (auto key : SessionLogCheckpoint::keys) {
        JSONValue copy = encoded;
        copy.objectValue()->erase(std::string(key));
        forms.push_back(copy.serialized());
        copy.objectValue()->insert_or_assign(std::string(key), JSONValue(nullptr));
        forms.push_back(copy.serialized());
    }
    const JSONValue firstTask = encoded.objectValue()->at("tasks").arrayValue()->at(0);
    // Puts five kinds of value into each field of a task in turn. The tasks array shrinks to this
    // one task while cursorOrdinals still lists two; that does not matter here, since only
    // agreement between the readers is checked.
    for (const auto& [key, value] : *firstTask.objectValue()) {
        for (const JSONValue& replacement :
             {JSONValue(nullptr), JSONValue(true), JSONValue("x"), JSONValue(2.5), JSONValue(JSONValue::Object{})}) {
            JSONValue task = firstTask;
            task.objectValue()->insert_or_assign(key, replacement);
            JSONValue copy = encoded;
            copy.objectValue()->insert_or_assign("tasks", JSONValue(JSONValue::Array{task}));
            forms.push_back(copy.serialized());
        }
    }
    // Kept as raw text because building through JSONValue could not express these:
    // insert_or_assign leaves one value per key, and spellings such as 2.0 and 1e0 would depend on
    // the serializer. In the second form malformedLines is 3 and then "3", so the string is the
    // value that counts.
    const char* edited[] = {
        // Duplicate keys: the last one counts, also inside a task.
        R"({"agent":"codex","agent":"claude","tasks":[],"malformedLines":0,"sessionID":"s","cwd":"","ignored":false,"titled":false,"seenTurns":[],"seenMessages":[],"blockingTools":[],"pendingTools":[],"usesTurnEvents":false})",
        R"({"agent":"claude","tasks":[],"malformedLines":3,"malformedLines":"3","sessionID":"s","cwd":"","ignored":false,"titled":false,"seenTurns":[],"seenMessages":[],"blockingTools":[],"pendingTools":[],"usesTurnEvents":false})",
        R"({"agent":"codex","tasks":[{"id":"a","agent":"codex","title":"t","project":"p","status":"running","updated_at":1,"elapsed_s":2,"elapsed_s":3,"waiting":{"kind":"permission","prompt":"ok?"},"error":{"summary":"s","code":null}}],"malformedLines":0,"sessionID":"s","cwd":"","ignored":false,"titled":false,"seenTurns":["a","a"],"seenMessages":[],"blockingTools":[],"pendingTools":[],"usesTurnEvents":false,"cursorOrdinals":[1,2]})",
        // Numbers: integral doubles and big integers read through a double.
        R"({"agent":"codex","tasks":[],"malformedLines":2.0,"sessionID":"s","cwd":"","ignored":false,"current":1e0,"titled":false,"seenTurns":[],"seenMessages":[],"blockingTools":[],"pendingTools":[],"usesTurnEvents":false,"cursorPromptCount":18446744073709551615})",
        R"({"agent":"codex","tasks":[{"id":"a","agent":"codex","title":"t","project":"p","status":"running","updated_at":1,"elapsed_s":2,"waiting":{"kind":"nonsense","prompt":"?"}}],"malformedLines":0,"sessionID":"s","cwd":"","ignored":false,"titled":false,"seenTurns":[],"seenMessages":[],"blockingTools":[],"pendingTools":[],"usesTurnEvents":false})",
        R"([])",
        R"("checkpoint")",
    };
    forms.insert(forms.end(), std::begin(edited), std::end(edited));

    std::size_t accepted = 0;
    for (const auto& form : forms) {
        const auto expected = decodedFromJSONValue(form);
        EXPECT_EQ(decodedFromSimdjson(form), expected) << form;
        accepted += expected.has_value();
    }
    // Two readers that refused everything, or accepted everything, would also agree. The bounds
    // require forms of both kinds, with more accepted than the corpus logs alone supply.
    EXPECT_GT(accepted, logs.size());
    EXPECT_LT(accepted, forms.size());
}

TEST(SessionLogCheckpoint, ConsistencyRejectsWhatWouldBreakTheParser) {
    const SessionLogParser good = sampleParser();
    EXPECT_TRUE(roundTrip(good).isConsistent());

    // Each call edits a fresh copy of the good state, so changes do not add up, and builds the
    // parser directly from it without going through decode.
    auto changed = [&](auto&& edit) {
        SessionLogState state = good.state();
        edit(state);
        return SessionLogParser(std::move(state)).isConsistent();
    };
    // With two tasks the open task's index may be 0 or 1, so 2 and -1 are both out of range.
    // Having no open task at all is allowed, as the last check shows.
    EXPECT_FALSE(changed([](SessionLogState& s) { s.current = static_cast<std::int64_t>(s.tasks.size()); }));
    EXPECT_FALSE(changed([](SessionLogState& s) { s.current = -1; }));
    EXPECT_FALSE(changed([](SessionLogState& s) { s.tasks[0].agent = Agent::claude; }));
    EXPECT_FALSE(changed([](SessionLogState& s) { s.tasks[0].title = std::string(81, 'x'); }));
    // Ordinals run parallel to the tasks: one for each, with no repeats. A single entry for two
    // tasks fails, and so does 2, 2.
    EXPECT_FALSE(changed([](SessionLogState& s) { s.cursorOrdinals = std::vector<std::int64_t>{1}; }));
    EXPECT_FALSE(changed([](SessionLogState& s) { s.cursorOrdinals = std::vector<std::int64_t>{2, 2}; }));
    // Ids bound to other keys: the same tasks claimed by another session.
    EXPECT_FALSE(changed([](SessionLogState& s) { s.sessionID = "another-session"; }));
    EXPECT_TRUE(changed([](SessionLogState& s) { s.current.reset(); }));
}

// One change to a parser's saved state, and whether a checkpoint holding it
// may be resumed.
struct StateEdit {
    const char* name;
    std::function<void(SessionLogState&)> edit;
    bool accepted;
};

// Tries to compact each task and throws the result away; only whether a ProtocolError is raised
// matters.
bool compactsAll(const SessionLogParser& parser) {
    try {
        for (const RedeTask& task : parser.tasks()) (void)TaskCodec::compact(task);
        return true;
    } catch (const ProtocolError&) {
        return false;
    }
}

// A checkpoint can hold dates no log gives; resumed, such a task would make
// every publication to the phone fail.
TEST(SessionLogCheckpoint, ConsistencyRejectsTasksThePhoneCannotTake) {
    constexpr double wireEdge = 0x1p63; // whole Unix seconds the wire cannot carry
    // The edits cover each of the three task dates, on the open task and on the one before it, and
    // both signs. A finish at exactly -2^63 is refused too, although a signed 64-bit integer could
    // hold it.
    const std::vector<StateEdit> cases{
        {"as parsed", [](SessionLogState&) {}, true},
        {"updated past 2^63 s, task left behind",
         [&](SessionLogState& s) { s.tasks[0].updatedAt = Date::fromUnix(wireEdge * 4); }, false},
        {"updated past 2^63 s, open task", [&](SessionLogState& s) { s.tasks[1].updatedAt = Date::fromUnix(wireEdge); },
         false},
        {"started at 2^63 s", [&](SessionLogState& s) { s.tasks[0].startedAt = Date::fromUnix(wireEdge); }, false},
        {"finished at -2^63 s", [&](SessionLogState& s) { s.tasks[0].finishedAt = Date::fromUnix(-wireEdge); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLogState state = sampleParser().state();
        c.edit(state);
        const SessionLogParser parser(std::move(state));
        // Validation passes even for the bad dates, so it cannot replace isConsistent. In these
        // cases the consistency verdict must match whether the tasks can be compacted.
        for (const RedeTask& task : parser.tasks()) EXPECT_NO_THROW(task.validate());
        EXPECT_EQ(parser.isConsistent(), c.accepted);
        EXPECT_EQ(compactsAll(parser), c.accepted);
    }

    // The fuzzer's checkpoint: a valid task whose "updated_at" is ~2.6e15 years away.
    const SessionLogParser found = SessionLogParser::decode(JSONValue::parse(
        R"({"agent":"codex","blockingTools":[],"cwd":"/hom","ignored":false,"malformedLines":0,"pendingTools":[],)"
        R"("seenMessages":[],"seenTurns":[],"sessionID":"s2","titled":true,"usesTurnEvents":false,"tasks":[)"
        R"({"agent":"codex","elapsed_s":0,"id":"codex:ded49360","project":"p","source":"lkg","status":"running",)"
        R"("title":"Fix the build","updated_at":81922337203685477580891.90801}]})"));
    // Both decoding and validation let this date through, which leaves isConsistent as the check
    // that has to stop it.
    ASSERT_NO_THROW(found.tasks().at(0).validate());
    EXPECT_THROW(TaskCodec::compact(found.tasks().at(0)), ProtocolError);
    EXPECT_FALSE(found.isConsistent());
}

// A Claude session whose open task's last answer was a text reply: the next
// prompt finishes it at the reply's date.
SessionLogParser claudeAfterAReply() {
    SessionLogParser parser(Agent::claude, "claude-after-a-reply");
    parser.consume(R"({"type":"user","message":{"content":"One"},"uuid":"u1","timestamp":"2026-01-05T10:00:00Z"})");
    parser.consume(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done."}]},"uuid":"a1",)"
                   R"("timestamp":"2026-01-05T10:00:05Z"})");
    return parser;
}

// Only a damaged checkpoint holds dates or counts no log gives; resumed, the
// next prompt would finish the open task at such a date, or a count would
// overflow or hand out an id a task holds. Such a checkpoint is read again.
TEST(SessionLogCheckpoint, ConsistencyRejectsDatesAndCountsNoLogGives) {
    // Midnight UTC at the start of the year 10000. One second earlier, 253402300799, must be
    // accepted, while the refused cases lie a day or more beyond the range; the exact cut-off in
    // between is not fixed by this test.
    const Date year10000 = Date::fromUnix(253'402'300'800.0);
    const std::vector<StateEdit> cases{
        {"as parsed", [](SessionLogState&) {}, true},
        {"reply in the year 9999", [](SessionLogState& s) { s.replyAt = Date::fromUnix(253'402'300'799.0); }, true},
        {"reply at 1e300", [](SessionLogState& s) { s.replyAt = Date{1e300}; }, false},
        {"reply at -1e300", [](SessionLogState& s) { s.replyAt = Date{-1e300}; }, false},
        {"reply in the year 10000, a day on",
         [&](SessionLogState& s) { s.replyAt = Date{year10000.sinceReference + 86'400}; }, false},
        {"reply before the year 0000",
         [](SessionLogState& s) { s.replyAt = Date::fromUnix(-62'167'219'200.0 - 2 * 86'400); }, false},
        {"task finished in the year 10000, a day on",
         [&](SessionLogState& s) {
             // updatedAt moves together with finishedAt, so the case does not also contain a
             // finish later than the last update.
             s.tasks[0].updatedAt = Date{year10000.sinceReference + 86'400};
             s.tasks[0].finishedAt = s.tasks[0].updatedAt;
         },
         false},
        {"task started at -1e18 s, still whole seconds on the wire",
         [](SessionLogState& s) { s.tasks[0].startedAt = Date::fromUnix(-1e18); }, false},
        {"malformed lines below 0", [](SessionLogState& s) { s.malformedLines = -1; }, false},
        {"malformed lines at the most", [](SessionLogState& s) { s.malformedLines = INT64_MAX; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLogState state = claudeAfterAReply().state();
        // Makes sure the reply really left a date behind. Without it the unedited case would not
        // test finishing a task at a reply's date.
        ASSERT_TRUE(state.replyAt);
        c.edit(state);
        SessionLogParser parser(std::move(state));
        ASSERT_EQ(parser.isConsistent(), c.accepted);
        // A refused state goes no further, since feeding it more lines is exactly what the check
        // exists to prevent: with malformedLines at INT64_MAX, one more bad line would overflow
        // the count.
        if (!c.accepted) continue;
        // Resumed, the reply's date finishes the task when the next prompt comes.
        parser.consume(R"({"type":"user","message":{"content":"Two"},"uuid":"u2","timestamp":"2026-01-05T11:00:00Z"})");
        // The second prompt opens a new task and closes the first as done. With the reply dated to
        // the last second of 9999, the finished task must still compact.
        ASSERT_EQ(parser.tasks().size(), 2u);
        EXPECT_EQ(parser.tasks()[0].status, "done");
        EXPECT_TRUE(compactsAll(parser));
    }

    // Cursor: a prompt count below an ordinal in use would give the next
    // prompt that task's id.
    SessionLogParser cursor(Agent::cursor, "cursor-count");
    // The loop variable is a std::string because the raw literal is joined to it with +, which
    // does not compile for two C strings.
    for (const std::string prompt : {"One", "Two"}) {
        cursor.consume(
            R"({"role":"user","message":{"content":"<timestamp>2026-01-05T07:00:00Z</timestamp><user_query>)" + prompt +
            R"(</user_query>"}})");
    }
    ASSERT_EQ(cursor.tasks().size(), 2u);
    EXPECT_TRUE(roundTrip(cursor).isConsistent());
    SessionLogState lowCount = cursor.state();
    // Two prompts have used ordinals 1 and 2. With the count put back to 1, the next prompt would
    // be numbered 2 again and collide with the second task.
    lowCount.cursorPromptCount = 1;
    EXPECT_FALSE(SessionLogParser(std::move(lowCount)).isConsistent());
}

TEST(SessionLogCheckpoint, ARestoredParserContinuesWithTheSameIds) {
    SessionLogParser first(Agent::claude, "restored-ids");
    first.consume(R"({"type":"user","message":{"content":"One"},"uuid":"r1","timestamp":"2026-01-05T10:00:00Z"})");
    SessionLogParser resumed = roundTrip(first);
    ASSERT_TRUE(resumed.isConsistent());
    // The same uuid as before the restore, with a later timestamp. It must be recognised as
    // already seen; if that record were lost in the checkpoint, the size check below would find
    // three tasks.
    resumed.consume(R"({"type":"user","message":{"content":"One"},"uuid":"r1","timestamp":"2026-01-05T10:00:01Z"})");
    resumed.consume(R"({"type":"user","message":{"content":"Two"},"uuid":"r2","timestamp":"2026-01-05T10:00:02Z"})");
    ASSERT_EQ(resumed.tasks().size(), 2u);
    EXPECT_EQ(resumed.tasks()[0].id, first.tasks()[0].id);
    // The id comes from the agent, the session and the prompt's number. Expecting number 2 shows
    // that the count survived the restore and that the repeated r1 did not use one up.
    EXPECT_EQ(resumed.tasks()[1].id, StableIDAllocator::shared().id(Agent::claude, "restored-ids", 2));
}

} // namespace
} // namespace rede
