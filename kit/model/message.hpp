#pragma once

#include "kit/model/json_value.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

enum class MessageKind : std::uint8_t { snapshot, delta, heartbeat, error };

std::string_view rawValue(MessageKind kind); // "snap", "dlt", "hb", "err"
std::optional<MessageKind> messageKindFromRawValue(std::string_view raw);

// One message from the Mac to the phone. The JSON key of each field is its name.
struct Message {
    std::int64_t v = 1;
    std::string t; // a MessageKind raw value, or any text a reader meets
    std::uint32_t seq = 0;
    std::int64_t ts = 0; // whole Unix seconds
    std::optional<std::string> mac;
    std::optional<SourceHealthMap> src;
    std::optional<std::vector<JSONValue::Object>> tasks; // compact task dictionaries
    std::optional<std::uint32_t> base;
    std::optional<std::vector<JSONValue::Object>> up;
    std::optional<std::vector<std::string>> rm;
    std::optional<std::string> sys;
    std::optional<std::string> code;
    std::optional<std::string> msg;
    std::optional<std::string> why;
    std::optional<std::int64_t> more;
    std::optional<std::vector<std::int64_t>> tally;
    std::optional<std::string> ref;

    Message() = default;
    Message(MessageKind kind, std::uint32_t seq, std::int64_t ts);

    // Compacts each task in order; the first invalid one throws
    // ProtocolError::invalidTask and nothing is built.
    static Message snapshot(std::uint32_t seq, std::span<const RedeTask> tasks, std::optional<std::string> mac,
                            std::optional<SourceHealthMap> src, std::int64_t ts);
    // `up` is kept even when empty; an empty `rm` is left out.
    static Message delta(std::uint32_t seq, std::uint32_t base, std::vector<JSONValue::Object> up,
                         std::vector<std::string> rm, std::int64_t ts);

    std::optional<MessageKind> kind() const { return messageKindFromRawValue(t); }

    friend bool operator==(const Message&, const Message&) = default;
};

} // namespace rede
