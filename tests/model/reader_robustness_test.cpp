// Readers meet bytes from the phone or from disk: whatever they are given,
// they return or throw the ProtocolError they promise, never anything else.
#include "kit/model/message_codec.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/model/task_keyed_json.hpp"

#include "model/model_fixtures.hpp"
#include "support/capturing_diagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace rede {
namespace {

using test::fullTask;
using Code = ProtocolError::Code;

// Applies one to four random edits to its own copy of the text: overwrite a byte, insert one,
// erase a few, or cut off the tail. Draws use the remainder of the generator's output rather than
// a standard distribution, whose results may differ between libraries.
std::string mutated(std::string text, std::mt19937_64& random) {
    // Mostly characters that mean something in JSON, so that many edits bend the structure instead
    // of only changing text. The last bytes are not ASCII: 0xC3 0xA9 is a valid UTF-8 pair, but
    // single bytes are drawn, so a lone half, a stray 0x80 or 0xFF can land anywhere.
    static constexpr std::string_view alphabet = "{}[]\":,0123456789.-+eEtrufalsn \\u\xC3\xA9\x80\xFF";
    for (auto edits = 1 + random() % 4; edits > 0; --edits) {
        // An earlier edit may have emptied the text, and a remainder by zero would be undefined;
        // position 0 still serves for the insertion and the cut.
        const std::size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 4) {
        case 0:
            if (!text.empty()) text[at] = alphabet[random() % alphabet.size()];
            break;
        case 1:
            // The position is below the size, so an insertion lands before an existing byte; only
            // an empty text grows at its end.
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[random() % alphabet.size()]);
            break;
        case 2:
            // Erasing clamps at the end of the text: a count of 3 at the last byte removes just
            // that byte.
            if (!text.empty()) text.erase(at, 1 + random() % 3);
            break;
        default:
            // Keeps the bytes before the position, as if the input had stopped arriving there;
            // position 0 leaves nothing.
            text.resize(at);
            break;
        }
    }
    return text;
}

// Builds a random JSON value by recursion. Arrays and objects are possible at depths 0 and 1 and
// scalars alone at depth 2, which bounds the nesting and guarantees an end.
JSONValue randomValue(std::mt19937_64& random, int depth = 0) {
    // Many of these sit at the edges of number conversions: 2^32 - 1 and 2^32, 2^53 where doubles
    // stop holding every integer, and 2^63, one past the largest signed 64-bit integer. 2^63 -
    // 1024 is the nearest double below that and still fits. The infinities and NaN have no JSON
    // spelling, so mutated text could not deliver them.
    static const std::vector<double> numbers{0,
                                             -0.0,
                                             1,
                                             -1,
                                             0.5,
                                             2.5,
                                             1000,
                                             1001,
                                             4294967295.0,
                                             4294967296.0,
                                             0x1p53,
                                             0x1p63,
                                             -0x1p63,
                                             0x1p63 - 1024,
                                             1e300,
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity(),
                                             std::numeric_limits<double>::quiet_NaN()};
    // Wire codes, message kinds and a valid id and date are mixed in so that some values pass the
    // first checks and reach deeper ones. The last entry needs its explicit length of 3, or the
    // string would end at the embedded zero byte.
    static const std::vector<std::string> strings{"",
                                                  "x",
                                                  "c",
                                                  "u",
                                                  "0123abcd",
                                                  "r",
                                                  "w",
                                                  "f",
                                                  "p",
                                                  "q",
                                                  "h",
                                                  "ok",
                                                  "perm",
                                                  "hb",
                                                  "snap",
                                                  "hello",
                                                  "cadence",
                                                  "lowpower",
                                                  "codex:0123abcd",
                                                  "2024-05-01T08:30:00Z",
                                                  std::string(200, 'z'),
                                                  std::string("a\0b", 3)};
    // Cases 4 and 5 are the containers; drawing from 4 instead of 6 at depth 2 leaves them out.
    switch (random() % (depth < 2 ? 6 : 4)) {
    case 0:
        return JSONValue(nullptr);
    case 1:
        return JSONValue(random() % 2 == 0);
    case 2:
        return JSONValue(numbers[random() % numbers.size()]);
    case 3:
        return JSONValue(strings[random() % strings.size()]);
    case 4: {
        JSONValue::Array array;
        for (auto n = random() % 4; n > 0; --n) array.push_back(randomValue(random, depth + 1));
        return JSONValue(std::move(array));
    }
    default: {
        JSONValue::Object object;
        // Draws up to two members. Both may get the same key, in which case the later value
        // replaces the earlier one and the object ends up with a single member.
        for (auto n = random() % 3; n > 0; --n) {
            // Drawn one after the other: the arguments' order would differ between compilers.
            const std::string& key = strings[random() % 6];
            object.insert_or_assign(key, randomValue(random, depth + 1));
        }
        return JSONValue(std::move(object));
    }
    }
}

// Leaves out each key with a chance of one in five, so that readers meet missing fields as well as
// fields of the wrong type. The names are real ones, because a reader looking for its fields would
// find nothing to check under random names.
JSONValue::Object randomObject(std::mt19937_64& random, const std::vector<std::string>& keys) {
    JSONValue::Object object;
    for (const std::string& key : keys) {
        if (random() % 5 != 0) object.insert_or_assign(key, randomValue(random));
    }
    return object;
}

// Runs `read` and fails the test unless it returns or throws one of `allowed`.
template <typename F>
void expectOnly(std::initializer_list<Code> allowed, F&& read, const std::string& input) {
    try {
        // The result is dropped: an altered input may still be readable, so returning normally
        // counts as a pass whatever comes back.
        read();
    } catch (const ProtocolError& error) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), error.code()), allowed.end())
            << error.describe() << " for " << input;
    } catch (const std::exception& error) {
        // Catches errors that leaked from below a reader, for instance a std::out_of_range from a
        // container, and reports them with the input so that the loop goes on.
        ADD_FAILURE() << "unexpected " << error.what() << " for " << input;
    }
}

// Starts from valid encodings, so that most of each input is still well formed and the damage is
// met at varying depths of the readers. The seed is fixed and the standard defines the generator's
// output, so a failing input comes back on the next run.
TEST(ReaderRobustness, MutatedBytes) {
    std::mt19937_64 random(77);
    Message snapshot =
        Message::snapshot(3, std::vector<RedeTask>{fullTask()}, "Mac", SourceHealthMap{{"x", SourceHealth::ok}}, 5);
    snapshot.tally = std::vector<std::int64_t>{1, 2, 3, 4, 5};
    const std::string message = MessageCodec::encode(snapshot);
    const std::string control = MessageCodec::encode(Control::hello(4, 185));
    const std::string compact = TaskCodec::encodeCompact(fullTask());
    const std::string full = TaskCodec::encode(fullTask());
    test::CapturingDiagnostics log;
    // Each round mutates the intact encodings again, so edits do not pile up beyond four. All four
    // inputs draw from one generator: adding or reordering a draw changes every later input.
    for (int n = 0; n < 3000; ++n) {
        const std::string m = mutated(message, random);
        expectOnly(
            {Code::malformed}, [&] { MessageCodec::decodeMessage(m); }, m);
        const std::string c = mutated(control, random);
        expectOnly(
            {Code::malformed}, [&] { MessageCodec::decodeControl(c); }, c);
        // Parsing happens inside the checked call, which is why malformed is allowed here next to
        // invalidTask.
        const std::string k = mutated(compact, random);
        expectOnly(
            {Code::malformed, Code::invalidTask}, [&] { TaskCodec::expand(JSONValue::parseObject(k), log); }, k);
        const std::string f = mutated(full, random);
        expectOnly(
            {Code::malformed, Code::invalidTask}, [&] { TaskCodec::decode(f); }, f);
    }
}

// Hands the readers JSON objects built in memory, without a parser in front. This reaches type,
// range and non-finite cases that random edits of text would seldom or never produce.
TEST(ReaderRobustness, RandomValues) {
    std::mt19937_64 random(78);
    const std::vector<std::string> compactKeys{"i", "a", "n", "p", "s", "tu", "el", "o",
                                               "b", "g", "m", "k", "w", "e",  "t0", "t1"};
    const std::vector<std::string> keyedKeys{"id",          "agent",       "title",   "project",    "status",
                                             "progress",    "step",        "waiting", "error",      "source",
                                             "steps_done",  "steps_total", "branch",  "started_at", "updated_at",
                                             "finished_at", "elapsed_s"};
    const std::vector<std::string> messageKeys{"v",     "t",    "seq", "ts", "mac",  "src",
                                               "tasks", "base", "up",  "rm", "more", "tally"};
    const std::vector<std::string> controlKeys{"v", "t", "app", "proto", "last", "mtu", "i", "id", "mode"};
    test::CapturingDiagnostics log;
    for (int n = 0; n < 3000; ++n) {
        const JSONValue::Object dictionary = randomObject(random, compactKeys);
        // Runs for every object as an argument of expectOnly, before its try block is entered. An
        // exception from serialized would therefore end the whole test, so it is turned into a
        // placeholder text here.
        const auto describe = [](const JSONValue::Object& object) {
            try {
                return JSONValue(object).serialized();
            } catch (const std::exception&) {
                return std::string("(holds a non-finite number)");
            }
        };
        // No text is parsed on this path, so unlike in the mutation test malformed is not an
        // accepted outcome.
        expectOnly(
            {Code::invalidTask}, [&] { TaskCodec::expand(dictionary, log); }, describe(dictionary));
        // The same object is read under both date styles, since a number or a string in a date
        // field takes a different meaning in each.
        const JSONValue::Object keyed = randomObject(random, keyedKeys);
        expectOnly(
            {Code::malformed}, [&] { decodeKeyedTask(keyed, DateStyle::iso8601); }, describe(keyed));
        expectOnly(
            {Code::malformed}, [&] { decodeKeyedTask(keyed, DateStyle::secondsSinceReference); }, describe(keyed));
        const JSONValue::Object message = randomObject(random, messageKeys);
        expectOnly(
            {Code::malformed}, [&] { MessageCodec::messageFromJSON(message); }, describe(message));
        const JSONValue::Object control = randomObject(random, controlKeys);
        expectOnly(
            {Code::malformed}, [&] { MessageCodec::controlFromJSON(control); }, describe(control));
    }
}

} // namespace
} // namespace rede
