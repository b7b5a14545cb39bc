// Publication to the phone: deltas, snapshots, the one send path and the
// shared queue of outgoing frames.
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/model/task_selection.hpp"
#include "kit/presentation/task_list_presentation.hpp"
#include "mac/peripheral/error_text.hpp"

#include <cmath>
#include <limits>

namespace rede {

namespace {

// Turns the current tasks into messages for the connected phone and moves them out frame by frame.
// publishChanges compares the selected tasks with lastTasks_, lastHealth_, lastMore_ and
// lastTally_, the picture already sent, and queues a delta; publishSnapshot queues the whole
// selection and replaces that picture. Both, like errors and heartbeats, take a number from
// nextSequence and go through send, which encodes, seals and splits a message into pending_.
// flushPending then offers the frames to the manager in order. The picture is updated after send
// returns, so a failed message leaves its changes to be found again.
constexpr std::uint32_t lastSequence = std::numeric_limits<std::uint32_t>::max();
// Keys whose change alone is not worth a message.
constexpr bool isQuietKey(std::string_view key) { return key == "tu" || key == "el"; }
// A change in one of these keys marks the whole delta urgent, which lets publishChanges go on even
// when the schedule finds no task due.
constexpr std::array<std::string_view, 3> urgentKeys{"s", "w", "e"};

std::vector<std::int64_t> tallyOf(std::span<const RedeTask> tasks) {
    const auto counts = makeTaskInventory(tasks, false).tally();
    return {counts.begin(), counts.end()};
}

// The pointer leads into the given object and lasts no longer than that entry; null means the key
// is absent, which is different from a key holding JSON null.
const JSONValue* find(const JSONValue::Object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

bool urgentKeyChanged(const JSONValue::Object& current, const JSONValue::Object& last) {
    for (std::string_view key : urgentKeys) {
        const JSONValue* now = find(current, key);
        const JSONValue* before = find(last, key);
        // A key that appears or vanishes counts as changed. Past this line both pointers are set
        // or both are null, so testing one of them is enough below.
        if ((now == nullptr) != (before == nullptr)) return true;
        if (now && !(*now == *before)) return true;
    }
    return false;
}

} // namespace

namespace {

// Replaces the prompt alone and leaves the waiting state in place, so the phone still learns that
// the task waits.
void hidePrompts(std::vector<RedeTask>& tasks) {
    for (RedeTask& task : tasks) {
        if (task.waiting) task.waiting->prompt = std::string(MacPeripheral::hiddenPrompt);
    }
}

} // namespace

std::vector<RedeTask> MacPeripheral::outgoingTasks() const {
    std::vector<RedeTask> out = tasks_;
    if (hideCommandDetails_) hidePrompts(out);
    return out;
}

TaskSelection::Selection MacPeripheral::selection() const {
    // The same as selecting from outgoingTasks(): a prompt plays no part in
    // the order, so only the thirty that leave are copied and hidden.
    TaskSelection::Selection selected = TaskSelection::select(tasks_);
    if (hideCommandDetails_) hidePrompts(selected.tasks);
    return selected;
}

bool MacPeripheral::fieldDiffers(const std::string& key, const JSONValue& value, const JSONValue::Object& last) {
    const JSONValue* before = find(last, key);
    return before == nullptr || !(*before == value);
}

// Walks the current keys only, so a key that has vanished since the last message is not reported;
// publishChanges adds those itself as nulls.
JSONValue::Object MacPeripheral::changedFields(const JSONValue::Object& current, const JSONValue::Object& last) {
    JSONValue::Object changed;
    for (const auto& [key, value] : current) {
        if (fieldDiffers(key, value, last)) changed.emplace(key, value);
    }
    return changed;
}

bool MacPeripheral::entryMatches(const JSONValue::Object& entry, const RedeTask& task) {
    const JSONValue* shortID = find(entry, "i");
    const JSONValue* agent = find(entry, "a");
    if (!shortID || !agent || !shortID->stringValue() || !agent->stringValue()) return false;
    return *shortID->stringValue() == task.shortID() && *agent->stringValue() == code(task.agent);
}

// Steps over 0 at the wrap: 4294967295 is followed by 1. Every message takes its number here,
// errors and heartbeats too, so the base of the next delta may be the number of one of those.
std::uint32_t MacPeripheral::nextSequence() {
    seq_ = seq_ == lastSequence ? 1 : seq_ + 1;
    return seq_;
}

// Converting a double outside the 64-bit range is undefined in C++, so NaN becomes 0 and values
// from 9.2e18 on either side, just inside the limit of about 9.223e18, are clamped before the
// cast. Fractions are cut toward zero: 12.9 gives 12.
std::int64_t MacPeripheral::unixNow() const {
    const double seconds = std::trunc(services_.clock.now().unixSeconds());
    if (std::isnan(seconds)) return 0;
    if (seconds <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

void MacPeripheral::publishChanges() {
    if (!sessionActive_ || !central_ || !enabled_) return;
    // A delta here would be numbered 1 on a base of 4294967295. A snapshot needs no base, so it
    // carries the numbering over the wrap.
    if (seq_ == lastSequence) {
        publishSnapshot("wrap");
        return;
    }
    // With this many frames waiting, another delta would only lengthen the queue. The snapshot
    // drops the waiting task frames and takes their place.
    if (pending_.size() > queueLimit) {
        publishSnapshot("resync");
        return;
    }

    const SourceHealthMap health = source_->health();
    // Skips the comparison when the previous one found nothing to send. Health is read afresh from
    // the source on each call, so it is compared separately.
    if (publicationClean_ && health == cleanHealth_) return;
    publicationClean_ = false;

    const TaskSelection::Selection selection = this->selection();
    const std::vector<std::int64_t> tally = tallyOf(tasks_);

    std::map<std::string, JSONValue::Object, std::less<>> current;
    try {
        for (const RedeTask& task : selection.tasks) current.insert_or_assign(task.id, TaskCodec::compact(task));
    } catch (const std::exception& error) {
        setStatus("推送失败：" + errorText(error));
        return;
    }

    bool urgent = false;
    for (const auto& [id, dictionary] : current) {
        if (!lastTasks_.contains(id)) urgent = true;
    }
    if (!urgent) {
        for (const auto& [id, dictionary] : current) {
            // at() cannot throw here: this loop runs only when the one before found every current
            // id in lastTasks_.
            if (urgentKeyChanged(dictionary, lastTasks_.at(id))) {
                urgent = true;
                break;
            }
        }
    }
    if (!urgent) {
        for (const auto& [id, dictionary] : lastTasks_) {
            if (!current.contains(id)) {
                urgent = true;
                break;
            }
        }
    }
    // The tally covers all tasks, not just the selected ones, so it can change while the selection
    // stays the same. A missing lastTally_ also counts as a change.
    urgent = urgent || health != lastHealth_ || selection.more != lastMore_ || !lastTally_ || *lastTally_ != tally;

    // Entries in selection order, each with the id of the task it came from.
    std::vector<JSONValue::Object> changes;
    for (const RedeTask& task : selection.tasks) {
        const JSONValue::Object& now = current.at(task.id);
        auto last = lastTasks_.find(task.id);
        if (last == lastTasks_.end()) {
            changes.push_back(now);
            continue;
        }
        JSONValue::Object entry = changedFields(now, last->second);
        // A vanished key is sent as an explicit null. If the last entry had s and w and the
        // current one has only the same s, the entry becomes w: null.
        for (const auto& [key, value] : last->second) {
            if (!now.contains(key)) entry.insert_or_assign(key, JSONValue(nullptr));
        }
        bool meaningful = false;
        for (const auto& [key, value] : entry) {
            if (!isQuietKey(key)) meaningful = true;
        }
        // A task in which only tu or el moved is left out. lastTasks_ keeps the old values, so the
        // difference stays and travels with the next change that matters: {el} is skipped, {el, s}
        // goes out whole.
        if (!meaningful) continue;
        // The identifying keys go into every partial entry even when unchanged, because
        // entryMatches needs both to find the owner. A null noted above for one of them is taken
        // out again.
        for (std::string_view key : {std::string_view("i"), std::string_view("a")}) {
            if (const JSONValue* value = find(now, key)) {
                entry.insert_or_assign(std::string(key), *value);
            } else if (auto stale = entry.find(key); stale != entry.end()) {
                entry.erase(stale);
            }
        }
        changes.push_back(std::move(entry));
    }

    std::vector<std::string> removed;
    for (const auto& [id, dictionary] : lastTasks_) {
        if (!current.contains(id)) removed.push_back(id);
    }

    if (changes.empty() && !urgent) {
        publicationClean_ = true;
        cleanHealth_ = health;
        return;
    }

    // The owners point into selection.tasks, which is const and outlives them here. They stay
    // parallel to changes, index by index, for the filtering below.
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

    const double now = services_.clock.uptime();
    const PublicationSchedule::IDs due = schedule_.due(changedIDs, urgent, cadence_, now);
    // Changes exist but none is due yet. publicationClean_ stays false, so the next call compares
    // again and offers the same changes to the schedule.
    if (!urgent && due.empty()) return;

    std::vector<JSONValue::Object> up;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Entries that are not due are dropped from this message only. Their ids are not in due,
        // so lastTasks_ keeps its old entry for them and the difference shows up again later.
        if (owners[i] && due.contains(owners[i]->id)) up.push_back(std::move(changes[i]));
    }

    // The base has to be read before the number advances: with seq_ at 7 the delta is number 8 on
    // base 7.
    const std::uint32_t base = seq_;
    nextSequence();
    Message message = Message::delta(seq_, base, std::move(up), removed, unixNow());
    // Health, more and tally are attached only when they differ from what was last sent.
    if (health != lastHealth_) message.src = health;
    if (selection.more != lastMore_) message.more = selection.more;
    if (!lastTally_ || *lastTally_ != tally) message.tally = tally;

    try {
        send(message, false);
    } catch (const std::exception& error) {
        setStatus("推送失败：" + errorText(error));
        return;
    }

    // Reached only once send has returned. Updating the picture earlier would lose the changes of
    // a message that failed.
    for (const std::string& id : removed) lastTasks_.erase(id);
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

bool MacPeripheral::publishSnapshot(std::string_view reason) {
    if (!sessionActive_ || !central_ || !enabled_) return false;
    const TaskSelection::Selection selection = this->selection();
    const std::vector<std::int64_t> tally = tallyOf(tasks_);
    const SourceHealthMap health = source_->health();
    nextSequence();

    Message message;
    try {
        message = Message::snapshot(seq_, selection.tasks, services_.hostName.nameOrDefault(), health, unixNow());
        message.why = std::string(reason);
        message.more = selection.more;
        message.tally = tally;
        // Waiting task frames are superseded by the snapshot. They are dropped after the message
        // has been built, so a failure in building it leaves the queue alone, and before send,
        // which would otherwise have its own frames removed.
        dropPending(RedeBluetooth::taskStreamUUID, std::nullopt);
        send(message, false);
    } catch (const std::exception& error) {
        setStatus("同步失败：" + errorText(error));
        return false;
    }

    // The picture is taken from the entries actually sent. message.tasks must therefore run
    // parallel to selection.tasks, since the ids come from one and the fields from the other.
    lastTasks_.clear();
    for (std::size_t i = 0; i < selection.tasks.size(); ++i)
        lastTasks_.insert_or_assign(selection.tasks[i].id, (*message.tasks)[i]);
    lastHealth_ = health;
    lastMore_ = selection.more;
    lastTally_ = tally;
    lastSnapshot_ = services_.clock.uptime();
    schedule_ = PublicationSchedule();
    publicationClean_ = false;
    return true;
}

// force lifts only the need for an active session, so that sendError can answer before hello. A
// central that has subscribed to the task stream is needed either way; without one this throws
// before anything is queued.
void MacPeripheral::send(const Message& message, bool force) {
    if (!central_ || (!force && !sessionActive_) || !subscribed_.contains(central_->identifier))
        throw ProtocolError(ProtocolError::encryptionRequired);
    const auto length =
        taskNotifyLength_.value_or(static_cast<std::int64_t>(central_->maximumUpdateValueLength));
    const std::string bytes = MessageCodec::encode(message);
    PayloadPipeline pipeline;
    pipeline.cipher = cipher_.get();
    const Packet packet = pipeline.seal(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size()));
    std::vector<crypto::Bytes> frames = Chunker::split(packet.data, packet.flags, messageID_, length);
    ++messageID_; // wraps from 255 to 0
    for (crypto::Bytes& frame : frames)
        pending_.push_back(Pending{std::move(frame), std::string(RedeBluetooth::taskStreamUUID), *central_});
    // Marks the time of queuing, not of delivery; tick measures the silence before a heartbeat
    // from it.
    lastSent_ = services_.clock.uptime();
    flushPending();
}

void MacPeripheral::flushPending() {
    if (!enabled_ || !manager_) return;
    while (!pending_.empty()) {
        const Pending& head = pending_.front();
        // A refusal leaves the frame at the head of the queue, and
        // peripheralManagerIsReadyToUpdateSubscribers resumes from there. Removing it before it is
        // accepted would leave a gap in its message.
        if (!manager_->updateValue(head.data, head.characteristic, head.central)) return;
        pending_.pop_front();
    }
}

// Without an identifier the frames of every central on that characteristic go; frames of other
// characteristics keep their order.
void MacPeripheral::dropPending(std::string_view characteristic,
                                const std::optional<std::string>& centralIdentifier) {
    std::erase_if(pending_, [&](const Pending& pending) {
        return pending.characteristic == characteristic &&
               (!centralIdentifier || pending.central.identifier == *centralIdentifier);
    });
}

void MacPeripheral::sendError(std::string code, std::string msg, std::optional<std::string> ref) {
    if (!cipher_) return;
    Message message(MessageKind::error, nextSequence(), unixNow());
    message.code = std::move(code);
    message.msg = std::move(msg);
    message.ref = std::move(ref);
    try {
        send(message, true);
    } catch (const std::exception&) {
        // Best effort: the phone learns of the failure or it does not.
    }
}

// A failed heartbeat does not touch lastSent_, so the next tick finds the silence still too long
// and tries again.
void MacPeripheral::sendHeartbeat() {
    const Message message(MessageKind::heartbeat, nextSequence(), unixNow());
    try {
        send(message, false);
    } catch (const std::exception&) {
        // The number stays used; the next heartbeat or message carries on.
    }
}

} // namespace rede
