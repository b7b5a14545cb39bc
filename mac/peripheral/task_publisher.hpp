#pragma once

#include "kit/model/control.hpp"
#include "kit/model/json_value.hpp"
#include "kit/model/message.hpp"
#include "kit/model/publication_schedule.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "kit/model/task_selection.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/diagnostics.hpp"
#include "mac/peripheral/frame_queue.hpp"
#include "mac/peripheral/host_name.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/phone_session.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Keeps the phone's copy of the task list current: a snapshot when the copy
// cannot be trusted, small deltas in between, heartbeats on a quiet link and
// error messages, all through the one send path (encode, seal, frame,
// queue). Remembers what the phone was last sent and paces changes that are
// not urgent.
class TaskPublisher {
public:
    static constexpr std::size_t queueLimit = 128;
    static constexpr double snapshotInterval = 300;
    static constexpr double heartbeatInterval = 15;
    static constexpr double lowPowerHeartbeatInterval = 30;
    static constexpr std::string_view hiddenPrompt = "请在 Mac 上查看请求";

    struct Context {
        ObservedProperties& properties;
        PhoneSession& session;
        FrameQueue& queue;
        const Clock& clock;
        const HostName& hostName;
        Diagnostics& diagnostics;
        // The current source's merged health.
        std::function<SourceHealthMap()> health;
    };

    explicit TaskPublisher(Context context) : context_(std::move(context)) {}

    // The publication step: a delta when something is due; errors end in the status line.
    void publishChanges();
    // True when a snapshot was queued.
    bool publishSnapshot(std::string_view reason);
    // The periodic part of a tick in an active session: publication, then a
    // snapshot when the numbers ran out or 300 s passed, else a heartbeat
    // when the link was quiet.
    void maintain();
    // Best effort, also before the hello.
    void sendError(std::string code, std::string msg, std::optional<std::string> ref);

    // The tasks as they may leave the Mac (prompts hidden when asked).
    std::vector<RedeTask> outgoingTasks() const;
    // The tasks or the details switch changed: the next step compares again.
    void invalidate() { cleanHealth_.reset(); }

    void setCadence(Cadence cadence) { cadence_ = cadence; }

    // Ends the phone session: its state, what the phone was sent and, unless
    // kept, the queued frames.
    void endSession(bool keepPending);

    // Delta building blocks.
    static bool fieldDiffers(const std::string& key, const JSONValue& value, const JSONValue::Object& last);
    static JSONValue::Object changedFields(const JSONValue::Object& current, const JSONValue::Object& last);
    static bool entryMatches(const JSONValue::Object& entry, const RedeTask& task);

private:
    using TaskDictionaries = std::map<std::string, JSONValue::Object, std::less<>>;

    bool canPublish() const;
    TaskSelection::Selection selection() const;
    bool urgent(const TaskDictionaries& current, const std::vector<std::string>& removed, const SourceHealthMap& health,
                std::int64_t more, const std::vector<std::int64_t>& tally) const;
    std::vector<JSONValue::Object> changes(const TaskSelection::Selection& selection,
                                           const TaskDictionaries& current) const;
    void send(const Message& message, bool force);
    void sendHeartbeat();
    std::int64_t unixNow() const;

    Context context_;
    // What the phone holds: each task's compact form as last sent, and the
    // health, "more" count and tally as last sent.
    TaskDictionaries lastTasks_;
    SourceHealthMap lastHealth_;
    std::int64_t lastMore_ = 0;
    std::optional<std::vector<std::int64_t>> lastTally_;
    double lastSent_ = 0;
    double lastSnapshot_ = 0;
    PublicationSchedule schedule_;
    Cadence cadence_ = Cadence::normal;
    // Set when the last step found nothing to send and nothing it compares
    // has changed since but possibly the health, kept here: the next step
    // would find nothing either. Keeps the idle tick from re-encoding.
    std::optional<SourceHealthMap> cleanHealth_;
};

} // namespace rede
