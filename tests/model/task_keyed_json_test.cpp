/*
 * Pins the keyed JSON form of a task by encoding fixture tasks with encodeKeyed and reading them
 * back with decodeKeyedTask. The writing tests look at keys and values directly, while the round
 * trips compare whole tasks. The reading tests start from an encoded object and alter single keys,
 * so a result can be traced to that change. The date style has to match on both sides, because it
 * decides whether dates are text or numbers.
 */
#include "kit/model/task_keyed_json.hpp"

#include "model/model_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace rede {
namespace {

using test::fullTask;
using test::minimalTask;
using test::protocolErrorOf;

// Collecting the keys in a std::set makes the comparison independent of the object's own order.
std::set<std::string> keysOf(const JSONValue::Object& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object) keys.insert(key);
    return keys;
}

TEST(TaskKeyedJSON, MinimalTaskWritesTheSevenRequiredKeys) {
    const JSONValue::Object object = encodeKeyed(minimalTask(), DateStyle::iso8601);
    // Comparing the whole key set also catches an unset optional field that is written as null
    // instead of being left out.
    EXPECT_EQ(keysOf(object),
              (std::set<std::string>{"id", "agent", "title", "project", "status", "updated_at", "elapsed_s"}));
    EXPECT_EQ(object.at("agent"), JSONValue("codex"));
    EXPECT_EQ(object.at("updated_at"), JSONValue("2024-05-01T08:30:00Z"));
    EXPECT_EQ(object.at("elapsed_s"), JSONValue(42));
}

TEST(TaskKeyedJSON, FullTaskWritesEveryField) {
    const RedeTask task = fullTask();
    const JSONValue::Object object = encodeKeyed(task, DateStyle::secondsSinceReference);
    // Only top-level keys are counted, so the nested waiting and error objects add one each: seven
    // required keys plus ten optional ones.
    EXPECT_EQ(object.size(), 17u);
    EXPECT_EQ(object.at("waiting"), JSONValue(JSONValue::Object{{"kind", "question"}, {"prompt", "Which database?"}}));
    EXPECT_EQ(object.at("error"), JSONValue(JSONValue::Object{{"summary", "Build failed"}, {"code", "E42"}}));
    EXPECT_EQ(object.at("steps_done"), JSONValue(2));
    EXPECT_EQ(object.at("steps_total"), JSONValue(5));
    EXPECT_EQ(object.at("started_at"), JSONValue(task.startedAt->sinceReference));
    EXPECT_EQ(object.at("source"), JSONValue("hook"));

    // A failure without a code leaves the key out.
    EXPECT_EQ(encodeKeyed(TaskFailure{"x", std::nullopt}), (JSONValue::Object{{"summary", "x"}}));
}

TEST(TaskKeyedJSON, RoundTripsInBothDateStyles) {
    RedeTask task = fullTask();
    EXPECT_EQ(decodeKeyedTask(encodeKeyed(task, DateStyle::iso8601), DateStyle::iso8601), task);

    task.updatedAt = Date{7.123456789}; // sub-second precision survives the number form
    task.status = "paused";
    // Clears an optional inside a nested object, so the missing code key has to come back as
    // nullopt while the error itself survives.
    task.error->code.reset();
    EXPECT_EQ(decodeKeyedTask(encodeKeyed(task, DateStyle::secondsSinceReference), DateStyle::secondsSinceReference),
              task);

    const RedeTask minimal = minimalTask();
    EXPECT_EQ(decodeKeyedTask(encodeKeyed(minimal, DateStyle::iso8601), DateStyle::iso8601), minimal);
}

TEST(TaskKeyedJSON, ReadingIgnoresUnknownKeysAndTreatsNullAsAbsent) {
    JSONValue::Object object = encodeKeyed(minimalTask(), DateStyle::iso8601);
    // Adding with emplace works here because the minimal encoding holds none of these keys.
    object.emplace("branch", nullptr);
    object.emplace("progress", nullptr);
    object.emplace("waiting", nullptr);
    object.emplace("started_at", nullptr);
    object.emplace("colour", "blue");
    // These two keys already exist, and emplace would keep their old values, so they have to be
    // overwritten.
    object.insert_or_assign("status", "paused");
    object.insert_or_assign("updated_at", "2024-05-01T08:30:00.250Z");
    const RedeTask task = decodeKeyedTask(object, DateStyle::iso8601);
    EXPECT_EQ(task.status, "paused");
    EXPECT_EQ(task.branch, std::nullopt);
    EXPECT_EQ(task.progress, std::nullopt);
    EXPECT_EQ(task.waiting, std::nullopt);
    EXPECT_EQ(task.startedAt, std::nullopt);
    // Exact comparison of the times works because 0.25 has an exact binary form.
    EXPECT_EQ(task.updatedAt, Date::fromUnix(test::sampleUnixTime + 0.25));
}

TEST(TaskKeyedJSON, ReadingFailures) {
    // Starting from the full task means the optional keys are present too, so each row breaks one
    // key of an otherwise readable object.
    const JSONValue::Object base = encodeKeyed(fullTask(), DateStyle::iso8601);
    struct Row {
        const char* key;
        std::optional<JSONValue> value; // nullopt removes the key
    };
    // Null for the required id fails just like a missing key. The steps_total row uses 2^63, one
    // more than the int64 maximum of 9223372036854775807. The numeric updated_at is the fixture's
    // own instant in Unix seconds, refused because this style expects text.
    for (const Row& row : {
             Row{"id", std::nullopt},
             Row{"agent", std::nullopt},
             Row{"title", std::nullopt},
             Row{"project", std::nullopt},
             Row{"status", std::nullopt},
             Row{"updated_at", std::nullopt},
             Row{"elapsed_s", std::nullopt},
             Row{"id", JSONValue(nullptr)},
             Row{"agent", JSONValue("gemini")},
             Row{"agent", JSONValue("Codex")},
             Row{"title", JSONValue(5)},
             Row{"status", JSONValue(true)},
             Row{"elapsed_s", JSONValue(1.5)},
             Row{"elapsed_s", JSONValue("42")},
             Row{"steps_done", JSONValue("3")},
             Row{"steps_total", JSONValue(0x1p63)},
             Row{"progress", JSONValue("half")},
             Row{"waiting", JSONValue(JSONValue::Object{{"kind", "other"}, {"prompt", "?"}})},
             Row{"waiting", JSONValue(JSONValue::Object{{"kind", "review"}})},
             Row{"waiting", JSONValue("review")},
             Row{"error", JSONValue(JSONValue::Object{{"code", "E1"}})},
             Row{"error", JSONValue(JSONValue::Object{{"summary", "x"}, {"code", 1}})},
             Row{"updated_at", JSONValue("2024/05/01 08:30")},
             Row{"updated_at", JSONValue(1714552200)},
             Row{"started_at", JSONValue("yesterday")},
         }) {
        // A fresh copy for each row keeps one row's damage out of the next.
        JSONValue::Object object = base;
        if (row.value) {
            object.insert_or_assign(row.key, *row.value);
        } else {
            object.erase(row.key);
        }
        // The decoded task is dropped, since only the error counts. The message names the key and
        // value because all rows share this one check.
        EXPECT_EQ(protocolErrorOf([&] { decodeKeyedTask(object, DateStyle::iso8601); }), ProtocolError::malformed)
            << row.key << " = " << (row.value ? row.value->serialized() : "(missing)");
    }

    // In the number style a date text is the wrong type.
    JSONValue::Object seconds = encodeKeyed(minimalTask(), DateStyle::secondsSinceReference);
    seconds.insert_or_assign("updated_at", "2024-05-01T08:30:00Z");
    EXPECT_EQ(protocolErrorOf([&] { decodeKeyedTask(seconds, DateStyle::secondsSinceReference); }),
              ProtocolError::malformed);
}

TEST(TaskKeyedJSON, DecodingDoesNotValidate) {
    RedeTask invalid = minimalTask();
    invalid.status = "failed"; // no error: invalid, but still readable
    invalid.title = std::string(100, 't');
    // Equality asks for more than the absence of an error: a decoder that shortened the
    // 100-character title or replaced the status would fail here.
    EXPECT_EQ(decodeKeyedTask(encodeKeyed(invalid, DateStyle::iso8601), DateStyle::iso8601), invalid);
}

} // namespace
} // namespace rede
