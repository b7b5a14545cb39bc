/*
 * Decides what the session's phone is told about the tasks and when. publishChanges() compares the
 * current selection with a remembered baseline and queues the differences as a delta;
 * publishSnapshot() queues the whole selection and makes it the new baseline. Both move the
 * baseline only after send() has returned, so a change that did not go out is found again by the
 * next comparison. maintain() publishes changes first and then, if due, a snapshot or a heartbeat.
 */
#include "mac/peripheral/task_publisher.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/presentation/task_list_presentation.hpp"
#include "mac/peripheral/error_text.hpp"
#include "mac/peripheral/peripheral_log.hpp"
#include "mac/peripheral/status_text.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace rede {

namespace {

// Keys whose change alone is not worth a message.
constexpr bool isQuietKey(std::string_view key) {
    return key == TaskCodec::Key::updated || key == TaskCodec::Key::elapsed;
}
// Keys whose change the phone must hear at once.
constexpr std::array<std::string_view, 3> urgentKeys{TaskCodec::Key::status, TaskCodec::Key::waiting,
                                                     TaskCodec::Key::error};

// Callers pass the full task list, not the selection, so the counts include tasks that are not
// sent. The plain vector can be compared with the last tally and put into a message as it is.
std::vector<std::int64_t> tallyOf(std::span<const RedeTask> tasks) {
    const auto counts = makeTaskInventory(tasks, false).tally();
    return {counts.begin(), counts.end()};
}

const JSONValue* find(const JSONValue::Object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

bool urgentKeyChanged(const JSONValue::Object& current, const JSONValue::Object& last) {
    for (std::string_view key : urgentKeys) {
        const JSONValue* now = find(current, key);
        const JSONValue* before = find(last, key);
        // A key that appears or vanishes counts as changed. Past this line both pointers are null
        // or both are set, so testing one is enough before reading both.
        if ((now == nullptr) != (before == nullptr)) return true;
        if (now && !(*now == *before)) return true;
    }
    return false;
}

void hidePrompts(std::vector<RedeTask>& tasks) {
    for (RedeTask& task : tasks) {
        // Only the prompt is replaced; the task still shows that it is waiting.
        if (task.waiting) task.waiting->prompt = std::string(TaskPublisher::hiddenPrompt);
    }
}

} // namespace

std::vector<RedeTask> TaskPublisher::outgoingTasks() const {
    // Works on a copy, so hiding the prompts leaves the stored tasks as they are.
    std::vector<RedeTask> out = context_.properties.tasks();
    if (context_.properties.hideCommandDetails()) hidePrompts(out);
    return out;
}

TaskSelection::Selection TaskPublisher::selection() const {
    // The same as selecting from outgoingTasks(): a prompt plays no part in
    // the order, so only the thirty that leave are copied and hidden.
    TaskSelection::Selection selected = TaskSelection::select(context_.properties.tasks());
    if (context_.properties.hideCommandDetails()) hidePrompts(selected.tasks);
    return selected;
}

bool TaskPublisher::fieldDiffers(const std::string& key, const JSONValue& value, const JSONValue::Object& last) {
    const JSONValue* before = find(last, key);
    return before == nullptr || !(*before == value);
}

// Sees only keys that exist now; changes() adds the ones that have vanished.
JSONValue::Object TaskPublisher::changedFields(const JSONValue::Object& current, const JSONValue::Object& last) {
    JSONValue::Object changed;
    for (const auto& [key, value] : current) {
        if (fieldDiffers(key, value, last)) changed.emplace(key, value);
    }
    return changed;
}

// Short ID and agent together identify the entry's task, which is why changes() puts both into
// partial entries.
bool TaskPublisher::entryMatches(const JSONValue::Object& entry, const RedeTask& task) {
    const JSONValue* shortID = find(entry, TaskCodec::Key::shortID);
    const JSONValue* agent = find(entry, TaskCodec::Key::agent);
    if (!shortID || !agent || !shortID->stringValue() || !agent->stringValue()) return false;
    return *shortID->stringValue() == task.shortID() && *agent->stringValue() == code(task.agent);
}

std::int64_t TaskPublisher::unixNow() const {
    const double seconds = std::trunc(context_.clock.now().unixSeconds());
    // Converting NaN or an out-of-range double to an integer is undefined. NaN needs its own test
    // because both comparisons below are false for it; 9.2e18 lies just under the largest 64-bit
    // value, about 9.223e18.
    if (std::isnan(seconds)) return 0;
    if (seconds <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

bool TaskPublisher::canPublish() const {
    return context_.session.active() && context_.session.central() && context_.properties.enabled();
}

// True when a task appeared or went, an urgent key changed, or health, tally or the number of
// further tasks differs from the baseline. A task whose elapsed time alone moved is not urgent.
bool TaskPublisher::urgent(const TaskDictionaries& current, const std::vector<std::string>& removed,
                           const SourceHealthMap& health, std::int64_t more,
                           const std::vector<std::int64_t>& tally) const {
    if (!removed.empty()) return true;
    for (const auto& [id, dictionary] : current) {
        auto last = lastTasks_.find(id);
        if (last == lastTasks_.end() || urgentKeyChanged(dictionary, last->second)) return true;
    }
    return health != lastHealth_ || more != lastMore_ || !lastTally_ || *lastTally_ != tally;
}

std::vector<JSONValue::Object> TaskPublisher::changes(const TaskSelection::Selection& selection,
                                                      const TaskDictionaries& current) const {
    // Entries in selection order.
    std::vector<JSONValue::Object> changes;
    for (const RedeTask& task : selection.tasks) {
        // The dictionaries must be built from this same selection, since at() throws for a task
        // that has none.
        const JSONValue::Object& now = current.at(task.id);
        auto last = lastTasks_.find(task.id);
        // The phone does not know this task yet, so the entry carries all of its fields.
        if (last == lastTasks_.end()) {
            changes.push_back(now);
            continue;
        }
        JSONValue::Object entry = changedFields(now, last->second);
        // Unchanged keys are left out of an entry, so a vanished key has to be sent as an explicit
        // null: if the last dictionary had an error and the current one has none, the entry holds
        // error: null.
        for (const auto& [key, value] : last->second) {
            if (!now.contains(key)) entry.insert_or_assign(key, JSONValue(nullptr));
        }
        bool meaningful = false;
        for (const auto& [key, value] : entry) {
            if (!isQuietKey(key)) meaningful = true;
        }
        // A skipped change is not lost, as the baseline stays: elapsed going from 10 to 12 alone
        // sends nothing, but a later status change carries the new elapsed value along.
        if (!meaningful) continue;
        // Added only after the test above, since these two keys would make every entry meaningful.
        // A null left by a vanished identity key is taken out again.
        for (std::string_view key : {TaskCodec::Key::shortID, TaskCodec::Key::agent}) {
            if (const JSONValue* value = find(now, key)) {
                entry.insert_or_assign(std::string(key), *value);
            } else if (auto stale = entry.find(key); stale != entry.end()) {
                entry.erase(stale);
            }
        }
        changes.push_back(std::move(entry));
    }
    return changes;
}

void TaskPublisher::publishChanges() {
    if (!canPublish()) return;
    // The number after the largest is 1, so a delta would name a base above its own number. A
    // snapshot needs no base.
    if (context_.session.sequence().exhausted()) {
        publishSnapshot("wrap");
        return;
    }
    // When the queue is this long, a snapshot replaces the waiting task frames with the current
    // state instead of adding one more delta behind them.
    if (context_.queue.size() > queueLimit) {
        publishSnapshot("resync");
        return;
    }

    const SourceHealthMap health = context_.health();
    // cleanHealth_ is the health seen when a comparison last found nothing to send. Only health is
    // compared here, so a change of the tasks goes unnoticed until cleanHealth_ is reset.
    if (cleanHealth_ && health == *cleanHealth_) return;
    cleanHealth_.reset();

    const TaskSelection::Selection selection = this->selection();
    const std::vector<std::int64_t> tally = tallyOf(context_.properties.tasks());

    TaskDictionaries current;
    try {
        for (const RedeTask& task : selection.tasks) current.insert_or_assign(task.id, TaskCodec::compact(task));
    } catch (const std::exception& error) {
        context_.properties.setStatus(StatusFailure::push, errorText(error));
        return;
    }

    std::vector<std::string> removed;
    for (const auto& [id, dictionary] : lastTasks_) {
        // A task counts as removed when it leaves the selection, even if it still exists in the
        // full list.
        if (!current.contains(id)) removed.push_back(id);
    }
    const bool urgent = this->urgent(current, removed, health, selection.more, tally);
    std::vector<JSONValue::Object> changes = this->changes(selection, current);

    if (changes.empty() && !urgent) {
        cleanHealth_ = health;
        return;
    }

    // Runs parallel to changes: owners[i] is the task of changes[i], or null when none matches,
    // and such an entry is not sent. The pointers lead into selection.tasks, which must stay
    // unchanged until the entries are picked.
    std::vector<const RedeTask*> owners;
    owners.reserve(changes.size());
    PublicationSchedule::IDs changedIDs;
    for (const JSONValue::Object& entry : changes) {
        const RedeTask* owner = nullptr;
        for (const RedeTask& task : selection.tasks) {
            if (entryMatches(entry, task)) {
                owner = &task;
                break;
            }
        }
        owners.push_back(owner);
        if (owner) changedIDs.insert(owner->id);
    }

    const double now = context_.clock.uptime();
    const PublicationSchedule::IDs due = schedule_.due(changedIDs, urgent, cadence_, now);
    // Changes that are not due yet stay out of the baseline and come up again in the next call. An
    // urgent call goes on with nothing due, for instance when a task was only removed.
    if (!urgent && due.empty()) return;

    std::vector<JSONValue::Object> up;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (owners[i] && due.contains(owners[i]->id)) up.push_back(std::move(changes[i]));
    }

    // last() must be read before next() moves it: after message 7 the delta has base 7 and number
    // 8.
    const std::uint32_t base = context_.session.sequence().last();
    const std::uint32_t seq = context_.session.sequence().next();
    Message message = Message::delta(seq, base, std::move(up), removed, unixNow());
    // These three travel only when they differ from the baseline.
    if (health != lastHealth_) message.src = health;
    if (selection.more != lastMore_) message.more = selection.more;
    if (!lastTally_ || *lastTally_ != tally) message.tally = tally;

    try {
        send(message, false);
    } catch (const std::exception& error) {
        context_.properties.setStatus(StatusFailure::push, errorText(error));
        return;
    }

    for (const std::string& id : removed) lastTasks_.erase(id);
    // Records only the tasks that were due; recording a held-back one would hide its change from
    // the next comparison.
    for (const std::string& id : due) {
        if (auto dictionary = current.find(id); dictionary != current.end()) {
            lastTasks_.insert_or_assign(id, dictionary->second);
        } else {
            lastTasks_.erase(id);
        }
    }
    lastHealth_ = health;
    lastMore_ = selection.more;
    lastTally_ = tally;
    schedule_.markSent(due, now);
}

bool TaskPublisher::publishSnapshot(std::string_view reason) {
    if (!canPublish()) return false;
    const TaskSelection::Selection selection = this->selection();
    const std::vector<std::int64_t> tally = tallyOf(context_.properties.tasks());
    const SourceHealthMap health = context_.health();
    const std::uint32_t seq = context_.session.sequence().next();

    Message message;
    try {
        message = Message::snapshot(seq, selection.tasks, context_.hostName.nameOrDefault(), health, unixNow());
        message.why = std::string(reason);
        message.more = selection.more;
        message.tally = tally;
        // The snapshot replaces whatever task messages still wait. They are dropped only once the
        // message is built, so a failure in building it leaves the queue alone.
        context_.queue.drop(RedeBluetooth::taskStreamUUID, std::nullopt);
        send(message, false);
    } catch (const std::exception& error) {
        context_.properties.setStatus(StatusFailure::sync, errorText(error));
        return false;
    }

    lastTasks_.clear();
    // The baseline takes the dictionaries from the message itself, so the next delta is compared
    // with what was sent. This relies on the message keeping the selection's order.
    for (std::size_t i = 0; i < selection.tasks.size(); ++i)
        lastTasks_.insert_or_assign(selection.tasks[i].id, (*message.tasks)[i]);
    lastHealth_ = health;
    lastMore_ = selection.more;
    lastTally_ = tally;
    lastSnapshot_ = context_.clock.uptime();
    // Every selected task has just been sent, so the earlier send times no longer matter.
    schedule_ = PublicationSchedule();
    cleanHealth_.reset();
    return true;
}

void TaskPublisher::maintain() {
    publishChanges();
    context_.session.controlJoiner().expire(context_.clock.uptime());
    // Read after publishChanges(), whose message updates lastSent_ and so puts off the heartbeat.
    // At most one branch runs, as a snapshot is itself a sign of life.
    const double now = context_.clock.uptime();
    const double quiet = cadence_ == Cadence::lowpower ? lowPowerHeartbeatInterval : heartbeatInterval;
    if (context_.session.sequence().exhausted()) {
        publishSnapshot("wrap");
    } else if (now - lastSnapshot_ >= snapshotInterval) {
        publishSnapshot("periodic");
    } else if (now - lastSent_ >= quiet) {
        sendHeartbeat();
    }
}

// Throws when the message cannot go to the session's phone. `force` lifts only the need for an
// active session, so that errors can go out before the hello; a central and its subscription are
// still required.
void TaskPublisher::send(const Message& message, bool force) {
    PhoneSession& session = context_.session;
    if (!session.central() || (!force && !session.active()) || !session.centralSubscribed())
        throw ProtocolError(ProtocolError::encryptionRequired);
    const std::int64_t length = session.notifyLength();
    const std::string bytes = MessageCodec::encode(message);
    PayloadPipeline pipeline;
    pipeline.cipher = session.cipher();
    const Packet packet =
        pipeline.seal(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The message is sealed as a whole and then split, so the phone must join all frames before
    // opening it. The frame ID advances only after the split has succeeded.
    std::vector<crypto::Bytes> frames = Chunker::split(packet.data, packet.flags, session.messageID(), length);
    session.advanceMessageID();
    lastSent_ = context_.clock.uptime();
    context_.queue.send(std::move(frames), RedeBluetooth::taskStreamUUID, *session.central());
}

void TaskPublisher::sendError(std::string code, std::string msg, std::optional<std::string> ref) {
    // Without a cipher no phone has completed a handshake, and no sequence number is used up.
    if (!context_.session.cipher()) return;
    Message message(MessageKind::error, context_.session.sequence().next(), unixNow());
    message.code = std::move(code);
    message.msg = std::move(msg);
    message.ref = std::move(ref);
    try {
        send(message, true);
    } catch (const std::exception&) {
        // Best effort: the phone learns of the failure or it does not.
    }
}

void TaskPublisher::sendHeartbeat() {
    const Message message(MessageKind::heartbeat, context_.session.sequence().next(), unixNow());
    try {
        send(message, false);
    } catch (const std::exception&) {
        // The number stays used; the next heartbeat or message carries on.
    }
}

void TaskPublisher::endSession(bool keepPending) {
    // The log line must come before end(), which clears the central that this reference points to.
    if (const std::optional<Central>& central = context_.session.central())
        context_.diagnostics.debug(peripheralLog)
            << "session ended" << central->identifier << "keep queue" << keepPending;
    context_.session.end();
    lastTasks_.clear();
    lastHealth_.clear();
    lastTally_.reset();
    cleanHealth_.reset();
    // With keepPending set, frames already queued can still go out after the session has ended.
    if (!keepPending) context_.queue.clear();
}

} // namespace rede
