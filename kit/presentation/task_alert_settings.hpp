#pragma once

#include "kit/model/json_value.hpp"
#include "kit/model/rede_task.hpp"

#include <optional>
#include <string_view>

namespace rede {

// The task changes that can raise an alert.
enum class TaskAlertKind : std::uint8_t { waiting, failed, done };

std::string_view rawValue(TaskAlertKind kind); // "waiting", "failed", "done"
// waiting_input → waiting, done → done, failed → failed; nothing otherwise.
std::optional<TaskAlertKind> taskAlertKind(TaskStatus status);

// The user's alert switches.
struct TaskAlertSettings {
    bool waiting = true;
    bool failed = true;
    bool done = true;
    bool passiveDone = false;
    bool hideCommandDetails = true;
    bool deskHaptics = false;

    static constexpr TaskAlertSettings defaults() { return {}; }

    bool isEnabled(TaskAlertKind kind) const;

    // Exactly the six keys, each a Boolean.
    JSONValue::Object encode() const;
    // All six keys are required and must be Booleans, else ProtocolError::malformed.
    static TaskAlertSettings decode(const JSONValue::Object& object);

    friend bool operator==(const TaskAlertSettings&, const TaskAlertSettings&) = default;
};

} // namespace rede
