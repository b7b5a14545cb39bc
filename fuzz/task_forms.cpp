// The compact task dictionary and the full task JSON, read from any bytes.
// A task that reads, written again, reads back equal.
#include "fuzz/fuzz_support.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"

#include <cmath>
#include <stdexcept>

using namespace rede;

namespace {

void compactForm(std::string_view text) {
    fuzz::SilentDiagnostics log;
    RedeTask task;
    try {
        task = TaskCodec::expand(JSONValue::parseObject(text), log);
    } catch (const ProtocolError&) {
        return;
    }
    const std::string written = TaskCodec::encodeCompact(task);
    const RedeTask again = TaskCodec::expand(JSONValue::parseObject(written), log);
    REDE_FUZZ_CHECK(again == task);
    REDE_FUZZ_CHECK(TaskCodec::encodeCompact(again) == written);
}

bool wholeSeconds(const RedeTask& task) {
    const auto whole = [](const std::optional<Date>& date) {
        return !date || std::floor(date->sinceReference) == date->sinceReference;
    };
    return whole(task.updatedAt) && whole(task.startedAt) && whole(task.finishedAt);
}

void fullForm(std::string_view text) {
    RedeTask task;
    try {
        task = TaskCodec::decode(text);
    } catch (const ProtocolError&) {
        return;
    }
    std::string written;
    try {
        written = TaskCodec::encode(task);
    } catch (const std::domain_error&) {
        return; // a date outside the years 0000–9999 has no text form
    }
    // The text form keeps whole seconds only, so the first write may round;
    // from then on nothing may change.
    const RedeTask again = TaskCodec::decode(written);
    REDE_FUZZ_CHECK(TaskCodec::encode(again) == written);
    if (wholeSeconds(task)) REDE_FUZZ_CHECK(again == task);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    compactForm(text);
    fullForm(text);
    return 0;
}
