/*
 * Translates tasks between memory and two JSON forms, a compact dictionary with short keys and a
 * full object with spelled-out ones. The compact writer validates a task and then shortens its
 * status, source, progress and dates; the reader checks the basic fields, builds the task, fills
 * in the rest and validates last. The full form leaves the fields to the keyed encoder and decoder
 * and adds null placeholders, a check for needed keys and validation around them. Compact writer
 * and reader rely on the same keys, source table and range of seconds, so a change to one needs
 * its match in the other.
 */
#include "kit/model/task_codec.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/model/task_keyed_json.hpp"
#include "kit/platform/integer_range.hpp"
#include "kit/platform/text.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace rede::TaskCodec {

namespace {

using Object = JSONValue::Object;

constexpr DiagnosticCategory taskLog{"rede.tasks"};

struct SourceRow {
    std::string_view code, name;
};
// Read in both directions, by name when writing and by letter when reading, so letters and names
// must each stay unique; the first matching row wins.
constexpr std::array<SourceRow, 4> sourceRows{{
    {"h", "hook"},
    {"l", "log"},
    {"c", "cli"},
    {"a", "api"},
}};

std::optional<std::string_view> sourceCode(std::string_view name) {
    for (const auto& row : sourceRows) {
        if (row.name == name) return row.code;
    }
    return std::nullopt;
}

[[noreturn]] void reject() { throw ProtocolError(ProtocolError::invalidTask); }

// A missing key gives a null pointer, while a key holding JSON null gives a pointer to that null
// value; callers that treat both as unset test for both.
const JSONValue* find(const Object& dictionary, std::string_view key) {
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

const std::string& requiredString(const Object& dictionary, std::string_view key) {
    const JSONValue* value = find(dictionary, key);
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text) reject();
    return *text;
}

// Whole seconds as the wire carries them: finite, integral, magnitude below 2^63.
bool isWireSeconds(double value) {
    return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 0x1p63;
}

// A date rounded down to whole Unix seconds; none when the wire has no such
// value (|seconds| ≥ 2^63).
std::optional<std::int64_t> wireSeconds(Date date) {
    const auto seconds = floorToInt64(date.unixSeconds());
    // The lowest int64 is -2^63, whose magnitude isWireSeconds() refuses, so a date there must not
    // be written.
    if (!seconds || *seconds == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return seconds;
}

JSONValue wholeSeconds(Date date) {
    const auto seconds = wireSeconds(date);
    if (!seconds) reject();
    return JSONValue(*seconds);
}

std::optional<Date> wireDate(const JSONValue* value) {
    if (!value) return std::nullopt;
    const auto seconds = value->numberValue();
    if (!seconds) return std::nullopt;
    return Date::fromUnix(*seconds);
}

} // namespace

JSONValue::Object compact(const RedeTask& task) {
    task.validate();

    Object dictionary;
    // Only the short ID travels; expand() puts the agent's raw value and a colon back in front of
    // it.
    dictionary.emplace(Key::shortID, task.shortID());
    dictionary.emplace(Key::agent, code(task.agent));
    dictionary.emplace(Key::title, task.title);
    dictionary.emplace(Key::project, task.project);
    const auto known = task.knownStatus();
    // A status without a known code travels as its own text, which expand() keeps unchanged when
    // it finds no code for it.
    dictionary.emplace(Key::status, known ? JSONValue(code(*known)) : JSONValue(task.status));
    dictionary.emplace(Key::updated, wholeSeconds(task.updatedAt));
    dictionary.emplace(Key::elapsed, task.elapsedS);
    if (task.source) {
        // A source outside the table is left out, and the task is still written.
        if (const auto sourceLetter = sourceCode(*task.source)) dictionary.emplace(Key::source, *sourceLetter);
    }
    if (task.branch) dictionary.emplace(Key::branch, *task.branch);
    // Validation keeps progress within [0, 1], so per mille needs no integer conversion.
    if (task.progress) dictionary.emplace(Key::progress, std::round(*task.progress * 1000.0));
    if (task.step) dictionary.emplace(Key::step, *task.step);
    // One known count is enough to write the pair, with null in the other place: 3 done and no
    // total gives [3, null].
    if (task.stepsDone || task.stepsTotal) {
        const auto count = [](const std::optional<std::int64_t>& n) { return n ? JSONValue(*n) : JSONValue(); };
        dictionary.emplace(Key::steps, JSONValue::Array{count(task.stepsDone), count(task.stepsTotal)});
    }
    if (task.waiting) {
        dictionary.emplace(Key::waiting,
                           JSONValue::Array{JSONValue(code(task.waiting->kind)), JSONValue(task.waiting->prompt)});
    }
    if (task.error) {
        JSONValue::Array failure{JSONValue(task.error->summary)};
        // The code is left out when unset, not written as null, because expand() refuses a
        // two-element array whose second value is not a string.
        if (task.error->code) failure.emplace_back(*task.error->code);
        dictionary.emplace(Key::error, std::move(failure));
    }
    if (task.startedAt) dictionary.emplace(Key::started, wholeSeconds(*task.startedAt));
    if (task.finishedAt) dictionary.emplace(Key::finished, wholeSeconds(*task.finishedAt));
    return dictionary;
}

void checkSendable(const RedeTask& task) {
    task.validate();
    // The dates tested here must stay the same ones compact() passes to wholeSeconds(), or the two
    // would disagree on what can be sent.
    if (!wireSeconds(task.updatedAt)) reject();
    if (task.startedAt && !wireSeconds(*task.startedAt)) reject();
    if (task.finishedAt && !wireSeconds(*task.finishedAt)) reject();
}

RedeTask expand(const JSONValue::Object& dictionary, Diagnostics& log) {
    if (dictionary.empty()) reject();

    const auto agent = agentFromCode(requiredString(dictionary, Key::agent));
    if (!agent) reject();
    const std::string& shortID = requiredString(dictionary, Key::shortID);
    const std::string& title = requiredString(dictionary, Key::title);
    const std::string& project = requiredString(dictionary, Key::project);
    const std::string& statusText = requiredString(dictionary, Key::status);

    const JSONValue* updated = find(dictionary, Key::updated);
    // The date loop below skips null, so a null or non-numeric update time has to be refused here;
    // the later dereference of wireDate(updated) relies on it.
    if (!updated || !updated->numberValue()) reject();

    const JSONValue* elapsedValue = find(dictionary, Key::elapsed);
    const auto elapsed = elapsedValue ? elapsedValue->nonNegativeInt() : std::nullopt;
    if (!elapsed) reject();

    const JSONValue* branch = find(dictionary, Key::branch);
    const JSONValue* step = find(dictionary, Key::step);
    for (const JSONValue* value : {branch, step}) {
        if (value && !value->isNull() && !value->stringValue()) reject();
    }

    const JSONValue* started = find(dictionary, Key::started);
    const JSONValue* finished = find(dictionary, Key::finished);
    for (const JSONValue* value : {started, updated, finished}) {
        if (!value || value->isNull()) continue;
        const auto seconds = value->numberValue();
        if (!seconds || !isWireSeconds(*seconds)) reject();
    }

    const std::string* stepText = step ? step->stringValue() : nullptr;
    if (stepText && !text::fitsIn(*stepText, RedeTask::stepLimit)) reject();

    const JSONValue* counts = find(dictionary, Key::steps);
    const JSONValue* waiting = find(dictionary, Key::waiting);
    const JSONValue* failure = find(dictionary, Key::error);
    for (const JSONValue* value : {counts, waiting, failure}) {
        if (value && !value->isNull() && !value->arrayValue()) reject();
    }

    const JSONValue* perMille = find(dictionary, Key::progress);
    std::optional<double> progress;
    if (perMille && !perMille->isNull()) {
        const auto g = perMille->nonNegativeInt();
        // Per mille goes back to a fraction: 457 gives 0.457 and 1001 is refused. A sender's
        // 0.4567 was rounded to 457, so the round trip keeps three decimals.
        if (!g || *g > 1000) reject();
        progress = static_cast<double>(*g) / 1000.0;
    }

    if (!text::fitsIn(title, RedeTask::titleLimit) || !text::fitsIn(project, RedeTask::projectLimit)) reject();

    std::string id;
    id.reserve(rawValue(*agent).size() + 1 + shortID.size());
    id.append(rawValue(*agent)).append(":").append(shortID);
    std::optional<std::string_view> stepView;
    if (stepText) stepView = *stepText;
    // The unknown status only fills the parameter, and the real one is assigned just below.
    // stepView still points into the dictionary's string here.
    RedeTask task = RedeTask::make(std::move(id), *agent, title, project, TaskStatus::unknown, progress, stepView,
                                   wireDate(started), *wireDate(updated), wireDate(finished), *elapsed);

    const auto status = taskStatusFromCode(statusText);
    task.status = status ? std::string(rawValue(*status)) : statusText;

    if (const std::string* branchText = branch ? branch->stringValue() : nullptr) task.branch = *branchText;

    if (const JSONValue::Array* pair = counts ? counts->arrayValue() : nullptr) {
        // After this check an empty result from nonNegativeInt() can only mean null, so a bad
        // count cannot pass for an unset one.
        if (pair->size() != 2 || !isCountPair(*pair)) reject();
        task.stepsDone = (*pair)[0].nonNegativeInt();
        task.stepsTotal = (*pair)[1].nonNegativeInt();
        // A pair such as [7, 5] becomes 5 of 5 with a warning; with either count null there is
        // nothing to compare.
        if (task.stepsDone && task.stepsTotal && *task.stepsDone > *task.stepsTotal) {
            task.stepsDone = task.stepsTotal;
            log.warning(taskLog) << "Rede: clamped k.done to k.total";
        }
    }

    // A source of the wrong type or with an unknown letter is skipped and the task still accepted,
    // whereas a wrongly typed branch or step is refused.
    if (const JSONValue* source = find(dictionary, Key::source)) {
        if (const std::string* sourceText = source->stringValue()) {
            if (const auto name = sourceName(*sourceText)) task.source = std::string(*name);
        }
    }

    if (const JSONValue::Array* pair = waiting ? waiting->arrayValue() : nullptr) {
        if (pair->size() != 2) reject();
        const std::string* kindCode = (*pair)[0].stringValue();
        const std::string* prompt = (*pair)[1].stringValue();
        const auto kind = kindCode ? waitingKindFromCode(*kindCode) : std::nullopt;
        if (!kind || !prompt) reject();
        task.waiting = Waiting{*kind, *prompt};
    }

    if (const JSONValue::Array* parts = failure ? failure->arrayValue() : nullptr) {
        if (parts->empty() || parts->size() > 2) reject();
        const std::string* summary = parts->front().stringValue();
        const std::string* errorCode = parts->size() == 2 ? (*parts)[1].stringValue() : nullptr;
        // With two elements both must be strings, so ["disk full", null] is refused, while ["disk
        // full"] gives a failure without a code.
        if (!summary || (parts->size() == 2 && !errorCode)) reject();
        task.error = TaskFailure{*summary, errorCode ? std::optional<std::string>(*errorCode) : std::nullopt};
    }

    // Runs last because the status, branch, counts, source, waiting and error fields are set after
    // make() returns.
    task.validate();
    return task;
}

// Length is not looked at, and an empty span gives true, so expand() tests for two elements
// itself.
bool isCountPair(std::span<const JSONValue> values) {
    for (const JSONValue& value : values) {
        if (!value.isNull() && !value.nonNegativeInt()) return false;
    }
    return true;
}

std::optional<std::string_view> sourceName(std::string_view sourceLetter) {
    for (const auto& row : sourceRows) {
        if (row.code == sourceLetter) return row.name;
    }
    return std::nullopt;
}

std::string encodeCompact(const RedeTask& task) { return JSONValue(compact(task)).serialized(); }

RedeTask decodeCompact(std::string_view bytes, Diagnostics& log) { return expand(JSONValue::parseObject(bytes), log); }

std::string encode(const RedeTask& task) {
    task.validate();
    Object object = encodeKeyed(task, DateStyle::iso8601);
    // try_emplace leaves a key alone when the encoder has already written it, so only unset fields
    // become null.
    for (std::string_view key : {"progress", "step", "started_at", "finished_at"}) {
        object.try_emplace(std::string(key), nullptr);
    }
    return JSONValue(std::move(object)).serialized();
}

RedeTask decode(std::string_view bytes) {
    const Object object = JSONValue::parseObject(bytes);
    // Fields such as branch, waiting and steps_done are not in this list and may be absent
    // altogether; progress, step and the start and finish times may be null but must be present.
    static constexpr std::array<std::string_view, 11> keys{"id",         "agent",       "title",    "project",
                                                           "status",     "progress",    "step",     "started_at",
                                                           "updated_at", "finished_at", "elapsed_s"};
    for (std::string_view key : keys) {
        if (!object.contains(key)) throw ProtocolError(ProtocolError::invalidTask);
    }
    RedeTask task = decodeKeyedTask(object, DateStyle::iso8601);
    task.validate();
    return task;
}

Date decodeDate(const JSONValue& value) {
    const std::string* text = value.stringValue();
    if (!text) throw ProtocolError(ProtocolError::malformed);
    return decodeISO8601Date(*text);
}

} // namespace rede::TaskCodec
