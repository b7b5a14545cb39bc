/*
 * Pins down how messages and controls look as JSON bytes and what is accepted when those bytes are
 * read. Construction tests cover defaults and the factory functions, writing tests compare exact
 * text, and round trips feed encoded bytes back to the decoder. The reading tests then mark the
 * border between input that is tolerated, such as unknown keys, and input refused as malformed.
 * Integer fields get their own test because they must keep 64 bits, which a double can't.
 */
#include "kit/model/message_codec.hpp"

#include "kit/model/task_codec.hpp"
#include "model/model_fixtures.hpp"
#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rede {
namespace {

using test::fullTask;
using test::minimalTask;
using test::protocolErrorOf;

TEST(MessageConstruction, Defaults) {
    const Message empty;
    EXPECT_EQ(empty.v, 1);
    // Optional fields start out absent rather than empty or zero, a difference the encoder depends
    // on when it decides what to write.
    EXPECT_EQ(empty.base, std::nullopt);
    EXPECT_EQ(empty.tasks, std::nullopt);
    EXPECT_EQ(empty.kind(), std::nullopt);

    const Message heartbeat(MessageKind::heartbeat, 7, 1714552200);
    EXPECT_EQ(heartbeat.t, "hb");
    EXPECT_EQ(heartbeat.kind(), MessageKind::heartbeat);
    EXPECT_EQ(heartbeat.seq, 7u);
    EXPECT_EQ(heartbeat.ts, 1714552200);
    // Only v, t, seq and ts are written: absent optionals are left out instead of being sent as
    // null.
    EXPECT_EQ(MessageCodec::toJSON(heartbeat).size(), 4u);

    const Control control;
    EXPECT_EQ(control.v, 1);
    EXPECT_EQ(control.last, std::nullopt);
    EXPECT_EQ(control.mode, std::nullopt);

    // Both directions are checked for the same pairs, so a name changed in one mapping alone is
    // noticed.
    for (auto [kind, raw] : {std::pair{MessageKind::snapshot, "snap"}, std::pair{MessageKind::delta, "dlt"},
                             std::pair{MessageKind::heartbeat, "hb"}, std::pair{MessageKind::error, "err"}}) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(messageKindFromRawValue(raw), kind);
    }
    // The text on the wire is the short "snap"; the enumerator's own name is not accepted. The
    // same goes for "permission" below, which travels as "perm".
    EXPECT_EQ(messageKindFromRawValue("snapshot"), std::nullopt);
    for (auto [health, raw] : {std::pair{SourceHealth::ok, "ok"}, std::pair{SourceHealth::off, "off"},
                               std::pair{SourceHealth::permission, "perm"}, std::pair{SourceHealth::error, "err"}}) {
        EXPECT_EQ(rawValue(health), raw);
        EXPECT_EQ(sourceHealthFromRawValue(raw), health);
    }
    EXPECT_EQ(sourceHealthFromRawValue("permission"), std::nullopt);
}

TEST(MessageConstruction, SnapshotCompactsTasksInOrderOrBuildsNothing) {
    const std::vector<RedeTask> tasks{fullTask(), minimalTask()};
    const Message snapshot = Message::snapshot(3, tasks, "Studio", SourceHealthMap{{"x", SourceHealth::ok}}, 99);
    EXPECT_EQ(snapshot.t, "snap");
    EXPECT_EQ(snapshot.seq, 3u);
    EXPECT_EQ(snapshot.ts, 99);
    // Tasks keep the order in which they were passed, each in the compact form TaskCodec gives it.
    EXPECT_EQ(snapshot.tasks,
              (std::vector<JSONValue::Object>{TaskCodec::compact(tasks[0]), TaskCodec::compact(tasks[1])}));
    EXPECT_EQ(snapshot.mac, "Studio");
    EXPECT_EQ(snapshot.base, std::nullopt);
    EXPECT_EQ(snapshot.why, std::nullopt);

    const Message bare = Message::snapshot(1, {}, std::nullopt, std::nullopt, 0);
    // A snapshot without tasks still carries an empty list, which differs from a message that has
    // no tasks field.
    EXPECT_EQ(bare.tasks, std::vector<JSONValue::Object>{});
    EXPECT_EQ(bare.mac, std::nullopt);
    EXPECT_EQ(bare.src, std::nullopt);

    RedeTask invalid = minimalTask();
    invalid.status = "failed";
    // The invalid task comes second, so the error has to surface even after a good one was
    // handled, and no partial snapshot is returned.
    const std::vector<RedeTask> withInvalid{minimalTask(), invalid};
    EXPECT_EQ(protocolErrorOf([&] { Message::snapshot(1, withInvalid, std::nullopt, std::nullopt, 0); }),
              ProtocolError::invalidTask);
}

TEST(MessageCodecWriting, ExactBytes) {
    EXPECT_EQ(MessageCodec::encode(Message(MessageKind::heartbeat, 5, 1714552200)),
              R"({"seq":5,"t":"hb","ts":1714552200,"v":1})");

    // An empty up list is written as [], while an empty rm list leaves its key out.
    EXPECT_EQ(MessageCodec::encode(Message::delta(8, 7, {}, {}, 10)),
              R"({"base":7,"seq":8,"t":"dlt","ts":10,"up":[],"v":1})");
    // The null inside the patch must reach the wire as "b":null; dropping it, as is done for
    // absent message fields, would lose information. Keys within the patch are sorted too.
    EXPECT_EQ(
        MessageCodec::encode(Message::delta(8, 7, {JSONValue::Object{{"i", "0123abcd"}, {"a", "x"}, {"b", nullptr}}},
                                            {"codex:0123abcd"}, 10)),
        R"({"base":7,"rm":["codex:0123abcd"],"seq":8,"t":"dlt","ts":10,"up":[{"a":"x","b":null,"i":"0123abcd"}],"v":1})");

    // Uses the largest 32-bit sequence number and a negative time, neither of which may wrap or
    // change sign. The src map is given as x, c and comes out sorted.
    Message snapshot = Message::snapshot(4294967295u, std::vector<RedeTask>{minimalTask()}, "Mac",
                                         SourceHealthMap{{"x", SourceHealth::ok}, {"c", SourceHealth::permission}}, -1);
    snapshot.why = "hello";
    snapshot.more = 2;
    snapshot.tally = std::vector<std::int64_t>{1, 2, 3, 4, 5};
    EXPECT_EQ(
        MessageCodec::encode(snapshot),
        R"({"mac":"Mac","more":2,"seq":4294967295,"src":{"c":"perm","x":"ok"},"t":"snap","tally":[1,2,3,4,5],)"
        R"("tasks":[{"a":"x","el":42,"i":"0123abcd","n":"Fix the flaky build","p":"rede","s":"r","tu":1714552200}],)"
        R"("ts":-1,"v":1,"why":"hello"})");

    Message error(MessageKind::error, 2, 3);
    error.code = "FOCUS_UNAVAILABLE";
    error.msg = "无法打开对应窗口";
    error.ref = "codex:0123abcd";
    EXPECT_EQ(
        MessageCodec::encode(error),
        R"({"code":"FOCUS_UNAVAILABLE","msg":"无法打开对应窗口","ref":"codex:0123abcd","seq":2,"t":"err","ts":3,"v":1})");

    // A last of 0 is a value and is written. The raw string needs its json delimiter because the
    // app text contains a parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(MessageCodec::encode(Control::hello(0, 185)),
              R"json({"app":"0.1 (1)","last":0,"mtu":185,"proto":[1],"t":"hello","v":1})json");
    EXPECT_EQ(MessageCodec::encode(Control::resync("gap")), R"({"reason":"gap","t":"resync","v":1})");
    // Without a reason the key disappears, unlike an empty string, which would be a value.
    EXPECT_EQ(MessageCodec::encode(Control::resync(std::nullopt)), R"({"t":"resync","v":1})");
    Control cadence(ControlKind::cadence);
    cadence.mode = Cadence::lowpower;
    EXPECT_EQ(MessageCodec::encode(cadence), R"({"mode":"lowpower","t":"cadence","v":1})");
}

TEST(MessageCodecWriting, PythonSeesSortedKeysAndIntegers) {
    Message snapshot =
        Message::snapshot(12, std::vector<RedeTask>{fullTask(), minimalTask()}, "Mac",
                          SourceHealthMap{{"u", SourceHealth::off}, {"x", SourceHealth::error}}, 1714552200);
    // The fourth number works out to 9007199254740992, or 2^53, computed in integers.
    snapshot.tally = std::vector<std::int64_t>{0, 1, 0, 9007199254740993 - 1, 0};
    const std::string lines =
        MessageCodec::encode(snapshot) + "\n" + MessageCodec::encode(Control::hello(4294967295u, 512)) + "\n";
    // Python parses each line and writes it again with sorted keys, no spaces and unescaped text,
    // so equal output means our bytes already had that form. Comparing the type with int also
    // rules out 1.0 and true; the check for k in value is there because a control has no seq.
    const std::string output = test::oracle::runPython(R"(
import json, sys
for line in sys.stdin:
    value = json.loads(line)
    assert all(type(value[k]) is int for k in ("v", "seq") if k in value)
    print(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
)",
                                                       lines);
    EXPECT_EQ(output, lines);
}

TEST(MessageCodecReading, RoundTrips) {
    Message snapshot =
        Message::snapshot(9, std::vector<RedeTask>{fullTask()}, "Mac",
                          SourceHealthMap{{"x", SourceHealth::permission}, {"zz", SourceHealth::ok}}, 77);
    snapshot.why = "resync";
    // Zeros are set on purpose: they must come back as zeros, not as absent fields.
    snapshot.more = 0;
    snapshot.tally = std::vector<std::int64_t>{0, 0, 0, 0, 0};
    snapshot.sys = "s";
    EXPECT_EQ(MessageCodec::decodeMessage(MessageCodec::encode(snapshot)), snapshot);

    // A delta may carry a partial task, here just an id and a status, and removal ids both with
    // and without a source prefix; the codec returns them unchanged.
    const Message delta =
        Message::delta(10, 9, {JSONValue::Object{{"i", "89abcdef"}, {"s", "d"}}}, {"claude:89abcdef", "0123abcd"}, 78);
    EXPECT_EQ(MessageCodec::decodeMessage(MessageCodec::encode(delta)), delta);

    Control focus(ControlKind::focus);
    focus.i = "0123abcd";
    focus.id = "codex:0123abcd";
    focus.dev = "phone";
    // Four kinds with different fields filled in, down to unpair, which sets none, so absent
    // fields are compared as well.
    for (const Control& control : {Control::hello(3, 185), Control::resync("x"), focus, Control(ControlKind::unpair)}) {
        EXPECT_EQ(MessageCodec::decodeControl(MessageCodec::encode(control)), control);
    }
}

TEST(MessageCodecReading, LenientWhereAllowed) {
    // An unknown message type still decodes: its text stays in t and kind() gives nothing. A
    // control with an unknown type is refused instead.
    const Message unknownKind = MessageCodec::decodeMessage(R"({"v":1,"t":"ping","seq":0,"ts":0})");
    EXPECT_EQ(unknownKind.t, "ping");
    EXPECT_EQ(unknownKind.kind(), std::nullopt);

    // Null in an optional field reads as absent, an unknown key is skipped together with its
    // nested content, and a version other than 1 passes. Required fields get no such leniency: a
    // null v is malformed.
    const Message nulls = MessageCodec::decodeMessage(
        R"({"v":2,"t":"hb","seq":4294967295,"ts":-9007199254740992,"mac":null,"src":null,"tasks":null,"base":null,)"
        R"("up":null,"rm":null,"more":null,"tally":null,"ref":null,"extra":{"deep":[1,2]}})");
    EXPECT_EQ(nulls.v, 2);
    EXPECT_EQ(nulls.seq, 4294967295u);
    EXPECT_EQ(nulls.ts, -9007199254740992);
    EXPECT_EQ(nulls.mac, std::nullopt);
    EXPECT_EQ(nulls.src, std::nullopt);
    EXPECT_EQ(nulls.tasks, std::nullopt);
    EXPECT_EQ(nulls.base, std::nullopt);
    EXPECT_EQ(nulls.up, std::nullopt);
    EXPECT_EQ(nulls.rm, std::nullopt);
    EXPECT_EQ(nulls.more, std::nullopt);
    EXPECT_EQ(nulls.tally, std::nullopt);

    // seq is written as 1.0 and still reads as 1, since what counts is that the number is whole.
    const Message health =
        MessageCodec::decodeMessage(R"({"v":1,"t":"hb","seq":1.0,"ts":5,"src":{"x":"perm"},"more":-3})");
    EXPECT_EQ(health.src, (SourceHealthMap{{"x", SourceHealth::permission}}));
    EXPECT_EQ(health.seq, 1u);
    EXPECT_EQ(health.more, -3); // reading checks types; the receiver judges values

    // The null mode reads as absent and the extra key is ignored, as for messages.
    const Control control = MessageCodec::decodeControl(R"({"v":3,"t":"focus","i":"0123abcd","mode":null,"extra":1})");
    EXPECT_EQ(control.v, 3);
    EXPECT_EQ(control.t, ControlKind::focus);
    EXPECT_EQ(control.i, "0123abcd");
    EXPECT_EQ(control.mode, std::nullopt);
}

// The integer fields are 64-bit integers on the wire, not doubles: every value
// survives, the extremes included.
TEST(MessageCodecIntegers, KeepAllSixtyFourBits) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // This is 9007199254740993, the first whole number a double can't hold; passing through one
    // would turn it into 9007199254740992.
    constexpr std::int64_t aboveDouble = (std::int64_t{1} << 53) + 1;

    Message message(MessageKind::heartbeat, 1, max);
    message.more = aboveDouble;
    // Holds both ends of the range and the first inexact value with either sign, so rounding or a
    // lost sign shows in the exact text below.
    message.tally = std::vector<std::int64_t>{min, max, aboveDouble, -aboveDouble, 0};
    const std::string bytes = MessageCodec::encode(message);
    EXPECT_EQ(bytes, R"({"more":9007199254740993,"seq":1,"t":"hb",)"
                     R"("tally":[-9223372036854775808,9223372036854775807,9007199254740993,-9007199254740993,0],)"
                     R"("ts":9223372036854775807,"v":1})");
    EXPECT_EQ(MessageCodec::decodeMessage(bytes), message);
    EXPECT_EQ(MessageCodec::decodeMessage(R"({"v":9223372036854775807,"t":"x","seq":0,"ts":-9223372036854775808})").v,
              max);

    // Repeats the check for a control's integer fields: v, mtu and the elements of proto take
    // 64-bit values, while last stays at the 32-bit maximum.
    Control hello = Control::hello(4294967295u, max);
    hello.proto = std::vector<std::int64_t>{1, aboveDouble, min};
    hello.v = aboveDouble;
    const std::string control = MessageCodec::encode(hello);
    EXPECT_EQ(control,
              R"json({"app":"0.1 (1)","last":4294967295,"mtu":9223372036854775807,)json"
              R"json("proto":[1,9007199254740993,-9223372036854775808],"t":"hello","v":9007199254740993})json");
    EXPECT_EQ(MessageCodec::decodeControl(control), hello);

    // Integral numbers in other spellings still read; one past the range does not.
    EXPECT_EQ(MessageCodec::decodeMessage(R"({"v":1.0,"t":"hb","seq":4.294967295e9,"ts":-1e3})").ts, -1000);
    // This mtu is 2^63, one more than the largest signed 64-bit value.
    EXPECT_EQ(protocolErrorOf([] { MessageCodec::decodeControl(R"({"v":1,"t":"hello","mtu":9223372036854775808})"); }),
              ProtocolError::malformed);
    // As a double, this number would round to -2^63, which is in range, so the refusal has to rest
    // on the exact digits.
    EXPECT_EQ(
        protocolErrorOf([] { MessageCodec::decodeMessage(R"({"v":1,"t":"hb","seq":1,"ts":-9223372036854775809})"); }),
        ProtocolError::malformed);
}

TEST(MessageCodecReading, MessageFailures) {
    // The cases go from missing or mistyped required fields through fractions and out-of-range
    // numbers to bad optional fields, a wrong outer type and broken JSON. Optional fields are
    // checked whatever the message type, which is why a heartbeat can fail over its tasks. One bad
    // element refuses the whole message, as in "rm":["a",null]. seq and base stop at 4294967295,
    // so 4294967296 fails.
    for (const char* bytes : {
             R"({"t":"hb","seq":1,"ts":1})",
             R"({"v":1,"seq":1,"ts":1})",
             R"({"v":1,"t":"hb","ts":1})",
             R"({"v":1,"t":"hb","seq":1})",
             R"({"v":null,"t":"hb","seq":1,"ts":1})",
             R"({"v":"1","t":"hb","seq":1,"ts":1})",
             R"({"v":1.5,"t":"hb","seq":1,"ts":1})",
             R"({"v":1,"t":5,"seq":1,"ts":1})",
             R"({"v":1,"t":"hb","seq":-1,"ts":1})",
             R"({"v":1,"t":"hb","seq":4294967296,"ts":1})",
             R"({"v":1,"t":"hb","seq":1.5,"ts":1})",
             R"({"v":1,"t":"hb","seq":"1","ts":1})",
             R"({"v":1,"t":"hb","seq":1,"ts":"1"})",
             R"({"v":1,"t":"hb","seq":1,"ts":9223372036854775808})",
             R"({"v":1,"t":"hb","seq":1,"ts":1e300})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"more":"3"})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"more":0.5})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"src":{"x":"fine"}})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"src":{"x":null}})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"src":["x","ok"]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tasks":[1]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tasks":[null]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tasks":{}})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"up":"x"})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"rm":[1]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"rm":["a",null]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"base":-1})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"base":4294967296})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tally":[1,"2"]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tally":[1.5]})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"tally":5})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"mac":5})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"code":true})",
             R"({"v":1,"t":"hb","seq":1,"ts":1,"why":[]})",
             R"([{"v":1,"t":"hb","seq":1,"ts":1}])",
             R"("hb")",
             "",
             "{",
             R"({"v":1,"t":"hb","seq":1,"ts":1}x)",
         }) {
        EXPECT_EQ(protocolErrorOf([&] { MessageCodec::decodeMessage(bytes); }), ProtocolError::malformed) << bytes;
    }
}

TEST(MessageCodecReading, ControlFailures) {
    // Controls are stricter than messages about names: t and mode must be known values, and
    // "Hello" fails because case matters. Numbers and strings aren't converted into each other, so
    // "proto":["1"] is refused, and last has the same 32-bit limit as seq. An array and plain text
    // end in the same error code as a bad field.
    for (const char* bytes : {
             R"({"v":1})",
             R"({"t":"hello"})",
             R"({"v":1,"t":"wave"})",
             R"({"v":1,"t":"Hello"})",
             R"({"v":1,"t":null})",
             R"({"v":1,"t":"cadence","mode":"fast"})",
             R"({"v":1,"t":"cadence","mode":1})",
             R"({"v":1,"t":"hello","last":-1})",
             R"({"v":1,"t":"hello","last":4294967296})",
             R"({"v":1,"t":"hello","proto":["1"]})",
             R"({"v":1,"t":"hello","proto":1})",
             R"({"v":1,"t":"hello","mtu":1.5})",
             R"({"v":1,"t":"focus","i":5})",
             R"({"v":1,"t":"focus","id":["codex:0123abcd"]})",
             R"({"v":1,"t":"hello","app":1})",
             "[]",
             "not json",
         }) {
        EXPECT_EQ(protocolErrorOf([&] { MessageCodec::decodeControl(bytes); }), ProtocolError::malformed) << bytes;
    }
}

} // namespace
} // namespace rede
