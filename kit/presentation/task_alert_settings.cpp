/*
 * Maps task statuses to alert kinds, kinds to their text and user switches, and the switches to
 * and from a JSON object. The alert policy calls taskAlertKind first and then isEnabled, so a
 * status without a kind never reaches a switch.
 */
#include "kit/presentation/task_alert_settings.hpp"

#include "kit/model/json_fields.hpp"

namespace rede {

// These texts become part of notification identifiers, so changing one changes the identifiers
// built from it.
std::string_view rawValue(TaskAlertKind kind) {
    switch (kind) {
    case TaskAlertKind::waiting:
        return "waiting";
    case TaskAlertKind::failed:
        return "failed";
    case TaskAlertKind::done:
        return "done";
    }
    return "waiting";
}

std::optional<TaskAlertKind> taskAlertKind(TaskStatus status) {
    switch (status) {
    case TaskStatus::waitingInput:
        return TaskAlertKind::waiting;
    case TaskStatus::done:
        return TaskAlertKind::done;
    case TaskStatus::failed:
        return TaskAlertKind::failed;
    default:
        return std::nullopt;
    }
}

bool TaskAlertSettings::isEnabled(TaskAlertKind kind) const {
    switch (kind) {
    case TaskAlertKind::waiting:
        return waiting;
    case TaskAlertKind::failed:
        return failed;
    case TaskAlertKind::done:
        return done;
    }
    // Reached only by a value outside the enumerators, which counts as switched off.
    return false;
}

// The keys must stay the same as those decode reads, since decode requires each of them.
JSONValue::Object TaskAlertSettings::encode() const {
    return {
        {"waiting", waiting},
        {"failed", failed},
        {"done", done},
        {"passiveDone", passiveDone},
        {"hideCommandDetails", hideCommandDetails},
        {"deskHaptics", deskHaptics},
    };
}

TaskAlertSettings TaskAlertSettings::decode(const JSONValue::Object& object) {
    const auto flag = [&](std::string_view key) { return JSONFields::boolean(JSONFields::require(object, key)); };
    // The defaults set here never survive a successful decode, because every switch is
    // overwritten.
    TaskAlertSettings settings;
    settings.waiting = flag("waiting");
    settings.failed = flag("failed");
    settings.done = flag("done");
    settings.passiveDone = flag("passiveDone");
    settings.hideCommandDetails = flag("hideCommandDetails");
    settings.deskHaptics = flag("deskHaptics");
    return settings;
}

} // namespace rede
