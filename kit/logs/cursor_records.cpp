#include "kit/logs/cursor_records.hpp"

#include "kit/logs/cursor_timestamp.hpp"
#include "kit/logs/json_record.hpp"
#include "kit/model/task_title.hpp"
#include "kit/platform/text.hpp"

#include <limits>
#include <string>

namespace rede {

namespace {

// Transcripts carry no dates: the run ends at the last date known, its prompt's.
void turnEnded(TaskLifecycle& life, simdjson::dom::object record) {
    RedeTask* task = life.openTask();
    if (!task) return;
    const auto status = record::text(record, "status");
    if (status == "success")
        life.finish(TaskStatus::done, task->updatedAt);
    else if (status == "error")
        life.finish(TaskStatus::failed, task->updatedAt);
}

} // namespace

void CursorRecords::consume(TaskLifecycle& life, simdjson::dom::object record) {
    const auto role = record::text(record, "role");
    if (!role) {
        // Conversation records carry a role, the run's end record a type.
        if (record::text(record, "type") == turnEndType) turnEnded(life, record);
        return;
    }
    if (*role != "user") return;
    const auto message = record::object(record, "message");
    if (!message) return;
    std::optional<simdjson::dom::element> content;
    simdjson::dom::element value;
    if (!message->at_key("content").get(value)) content = value;
    const auto joined = record::messageText(content);
    if (!joined) return;
    const auto query = record::tagContent("user_query", *joined);
    if (!query) return;
    for (auto prefix : cursorSkippedPrefixes)
        if (TaskTitle::hasCharacterPrefix(*query, prefix)) return;

    auto& s = life.state();
    const std::int64_t count = s.cursorPromptCount.value_or(0);
    // Only a damaged checkpoint holds such counts; they must not make an ordinal below 1 or overflow.
    if (count < 0 || count == std::numeric_limits<std::int64_t>::max()) return;
    const std::int64_t ordinal = count + 1;
    s.cursorPromptCount = ordinal;

    const auto stamp = record::tagContent("timestamp", *joined);
    if (!stamp) return;
    const auto date = CursorTimestamp::parse(*stamp);
    if (!date) return;

    life.beginTask(*date, std::string(title), ordinal);
    if (!s.cursorOrdinals) s.cursorOrdinals.emplace();
    s.cursorOrdinals->push_back(ordinal);
    RedeTask& task = s.tasks[static_cast<std::size_t>(*s.current)];
    task.status = rawValue(TaskStatus::unknown);
    task.step = std::string(step);
    task.startedAt.reset();
}

} // namespace rede
