/*
 * Maps message kinds to their wire strings and back through one table, and builds snapshot and
 * delta messages from a constructor that fills only t, seq and ts, so optional fields that a
 * builder doesn't set stay absent.
 */
#include "kit/model/message.hpp"

#include "kit/model/task_codec.hpp"

#include <array>

namespace rede {

namespace {
// Indexed by the enum's value, so the order must match MessageKind: delta is 1 and gives "dlt".
constexpr std::array<std::string_view, 4> kindRawValues{"snap", "dlt", "hb", "err"};
}

std::string_view rawValue(MessageKind kind) { return kindRawValues[static_cast<std::size_t>(kind)]; }

std::optional<MessageKind> messageKindFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kindRawValues.size(); ++i) {
        if (kindRawValues[i] == raw) return static_cast<MessageKind>(i);
    }
    return std::nullopt;
}

Message::Message(MessageKind kind, std::uint32_t seq, std::int64_t ts) : t(rawValue(kind)), seq(seq), ts(ts) {}

Message Message::snapshot(std::uint32_t seq, std::span<const RedeTask> tasks, std::optional<std::string> mac,
                          std::optional<SourceHealthMap> src, std::int64_t ts) {
    std::vector<JSONValue::Object> entries;
    entries.reserve(tasks.size());
    for (const RedeTask& task : tasks) entries.push_back(TaskCodec::compact(task));

    Message message(MessageKind::snapshot, seq, ts);
    message.tasks = std::move(entries);
    message.mac = std::move(mac);
    message.src = std::move(src);
    return message;
}

Message Message::delta(std::uint32_t seq, std::uint32_t base, std::vector<JSONValue::Object> up,
                       std::vector<std::string> rm, std::int64_t ts) {
    Message message(MessageKind::delta, seq, ts);
    message.base = base;
    message.up = std::move(up);
    // An engaged optional is encoded as an array even when empty, so rm is set only when it has
    // entries; up is encoded as [] in that case.
    if (!rm.empty()) message.rm = std::move(rm);
    return message;
}

} // namespace rede
