#pragma once

#include "kit/model/message.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "kit/model/task_inventory.hpp"
#include "kit/platform/date.hpp"
#include "kit/platform/diagnostics.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace rede {

// The phone's copy of the Mac's task stream. Messages are applied one at a
// time, in order; a message that is rejected changes nothing.
class TaskStore {
public:
    using Tasks = std::map<std::string, RedeTask, std::less<>>;

    static constexpr std::size_t snapshotLimit = 30;

    // True when applied; false for an unknown kind (the store is unchanged).
    // Throws ProtocolError: unsupportedVersion, malformed, gap, ambiguousID or
    // invalidTask, leaving the store exactly as it was. `log` receives the
    // note about clamped step counts, possibly for a message rejected later.
    bool apply(const Message& message, Date now, Diagnostics& log);

    const Tasks& tasks() const { return tasks_; }
    std::uint32_t lastAppliedSeq() const { return lastAppliedSeq_; }
    const SourceHealthMap& sources() const { return sources_; }
    std::int64_t more() const { return more_; }
    const std::optional<TaskInventory>& inventory() const { return inventory_; }
    const std::string& macName() const { return macName_; }
    double clockSkew() const { return clockSkew_; } // the last message's ts minus the receiver's clock

    friend bool operator==(const TaskStore&, const TaskStore&) = default;

private:
    Tasks snapshotTasks(const Message& message, Diagnostics& log) const;
    // nullopt when the delta leaves the task set as it is.
    std::optional<Tasks> deltaTasks(const Message& message, Diagnostics& log) const;

    Tasks tasks_;
    std::uint32_t lastAppliedSeq_ = 0;
    SourceHealthMap sources_;
    std::int64_t more_ = 0;
    std::optional<TaskInventory> inventory_;
    std::string macName_ = "Mac";
    double clockSkew_ = 0;
};

} // namespace rede
