/*
 * Decides which task status changes reach the user, and whether as a haptic or a notification.
 * effects compares each task with the status stored in states_, stores the new one, and then
 * applies the filters of the current Evaluation. Finished tasks also pass through doneBatches_,
 * where one agent's completions share an identifier and a delivery time until the deadline passes.
 * Both maps carry over from call to call, so results depend on the order of evaluations;
 * restoreDoneBatch can refill a batch before the next one.
 */
#include "kit/presentation/task_alert_policy.hpp"

#include "kit/platform/saturating.hpp"
#include "kit/platform/text.hpp"

#include <algorithm>
#include <array>

namespace rede {
namespace {

constexpr std::string_view unknownProject = "未知项目";

std::string_view kindLabel(const RedeTask& task, TaskAlertKind kind) {
    switch (kind) {
    case TaskAlertKind::done:
        return "已完成";
    case TaskAlertKind::failed:
        return "任务失败";
    case TaskAlertKind::waiting:
        break;
    }
    // A waiting task may come without details; it then gets the same general label as a question.
    if (!task.waiting) {
        return "等你回答";
    }
    switch (task.waiting->kind) {
    case Waiting::Kind::permission:
        return "等你批准";
    case Waiting::Kind::question:
        return "等你回答";
    case Waiting::Kind::review:
        return "等你审阅";
    }
    return "等你回答";
}

// A version 4 UUID in its canonical upper-case form.
std::string randomUUID(crypto::Random& random) {
    std::array<std::uint8_t, 16> bytes{};
    random.fill(bytes);
    // The top four bits hold the version, so this digit is always 4: 0xFF becomes 0x4F.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits hold the variant 10, so this digit is 8, 9, A or B: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 dashes
        // fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

// Drops the oldest entries from the front, so with a limit of 3 the list a, b, c, d becomes b, c,
// d.
void keepLastSummaries(std::vector<std::string>& summaries) {
    if (summaries.size() > TaskAlertPolicy::summaryLimit) {
        summaries.erase(summaries.begin(),
                        summaries.end() - static_cast<std::ptrdiff_t>(TaskAlertPolicy::summaryLimit));
    }
}

} // namespace

std::string_view rawValue(TaskAlert::Interruption interruption) {
    return interruption == TaskAlert::Interruption::passive ? "passive" : "active";
}

// Joins project, title and a detail that depends on the kind. With hideDetails only the project
// and the general label remain, so the title, the prompt and the error summary stay out of the
// notification.
std::string TaskAlertPolicy::alertBody(const RedeTask& task, TaskAlertKind kind, bool hideDetails) {
    std::string body = task.project.empty() ? std::string(unknownProject) : task.project;
    body += " · ";
    if (hideDetails) {
        body += kindLabel(task, kind);
        return body;
    }
    body += task.title;
    body += " · ";
    switch (kind) {
    case TaskAlertKind::waiting:
        body += task.waiting ? std::string_view(task.waiting->prompt) : std::string_view("等你回答");
        break;
    case TaskAlertKind::failed:
        body += task.error ? std::string_view(task.error->summary) : std::string_view("任务失败");
        break;
    case TaskAlertKind::done:
        // Splits whole seconds into minutes and the rest: 125 gives "2 分 5 秒".
        body += std::to_string(task.elapsedS / 60) + " 分 " + std::to_string(task.elapsedS % 60) + " 秒";
        break;
    }
    if (!text::fitsIn(body, bodyLimit)) {
        return text::clipped(body, bodyLimit);
    }
    return body;
}

TaskAlertEffects TaskAlertPolicy::effects(std::span<const RedeTask> tasks, const Evaluation& how, Date now,
                                          crypto::Random& random) {
    const TaskAlertSettings& settings = how.settings;
    TaskAlertEffects effects;
    // Returns before states_ is touched. A status that changes while alerts are off is still
    // compared with the older stored one at the next enabled evaluation.
    if (!how.enabled) {
        return effects;
    }
    // Expired batches go before any task is handled, so a new completion opens a fresh batch
    // instead of joining one already due. A deadline equal to now counts as expired.
    std::erase_if(doneBatches_, [&](const auto& entry) { return !(entry.second.deadline > now); });

    std::vector<const RedeTask*> byID;
    byID.reserve(tasks.size());
    for (const RedeTask& task : tasks) {
        byID.push_back(&task);
    }
    // Sorting by id makes the order of alerts and batch summaries independent of the input order.
    // Tasks with the same id keep their input order, so the last one's status is what stays
    // stored.
    std::ranges::stable_sort(byID, [](const RedeTask* a, const RedeTask* b) { return a->id < b->id; });

    for (const RedeTask* task : byID) {
        bool seenBefore = false;
        bool unchanged = false;
        // The status is stored before the filters below run. A change that is then suppressed
        // counts as seen and does not alert on a later call.
        if (const auto it = states_.find(task->id); it != states_.end()) {
            seenBefore = true;
            unchanged = it->second == task->status;
            it->second = task->status;
        } else {
            states_.emplace(task->id, task->status);
        }
        if (unchanged) {
            continue;
        }
        const auto status = taskStatusFromRawValue(task->status);
        const auto kind = status ? taskAlertKind(*status) : std::nullopt;
        if (!kind) {
            continue;
        }
        // Lets a first evaluation take in tasks that have already finished or failed without
        // announcing them, while an unseen waiting task still gets through.
        if (how.unseenWaitingOnly && !seenBefore && *kind != TaskAlertKind::waiting) {
            continue;
        }
        if (!settings.isEnabled(*kind)) {
            continue;
        }
        // In the foreground a haptic replaces the notification, and on the desk it also needs
        // deskHaptics. Completions handled here never enter a batch.
        if (how.foreground) {
            if (!how.onDesk || settings.deskHaptics) {
                effects.haptics.push_back(*kind);
            }
            continue;
        }

        TaskAlert alert;
        alert.kind = *kind;
        alert.body = alertBody(*task, *kind, settings.hideCommandDetails);
        alert.identifier = "rede.";
        alert.identifier += rawValue(*kind);
        alert.identifier += '.';
        alert.identifier += task->id;
        alert.identifier += '.';
        // The UUID keeps identifiers distinct when the same task raises the same kind of alert
        // again.
        alert.identifier += randomUUID(random);
        alert.title = std::string(displayName(task->agent)) + " " + std::string(kindLabel(*task, *kind));
        alert.thread = "rede.agent." + std::string(rawValue(task->agent));
        alert.taskID = task->id;
        alert.interruption = *kind == TaskAlertKind::done && settings.passiveDone ? TaskAlert::Interruption::passive
                                                                                  : TaskAlert::Interruption::active;
        alert.sound = *kind == TaskAlertKind::waiting;

        if (*kind == TaskAlertKind::done) {
            // Only the first completion sets the identifier and deadline; later ones do not extend
            // it. A batch opened at second 0 and joined at second 40 is still due at 60.
            auto [it, opened] = doneBatches_.try_emplace(task->agent);
            DoneBatch& batch = it->second;
            if (opened) {
                batch.identifier = alert.identifier;
                batch.deadline = Date{now.sinceReference + batchWindowSeconds};
            }
            // The count covers the whole batch while the summaries are trimmed: five completions
            // give a count of 5 and three summaries.
            batch.count = saturatingAdd(batch.count, 1);
            batch.summaries.push_back(alert.body);
            keepLastSummaries(batch.summaries);
            alert.identifier = batch.identifier;
            alert.deliveryDate = batch.deadline;
            alert.completionCount = batch.count;
            alert.completionSummaries = batch.summaries;
            // From the second completion on, the alert speaks for the batch: the title carries the
            // count, the body has one summary per line, and no single task id applies.
            if (batch.count >= 2) {
                alert.title =
                    std::string(displayName(task->agent)) + " · " + std::to_string(batch.count) + " 个任务已完成";
                alert.body.clear();
                for (std::size_t i = 0; i < batch.summaries.size(); ++i) {
                    if (i > 0) {
                        alert.body += '\n';
                    }
                    alert.body += batch.summaries[i];
                }
                alert.taskID.reset();
            }
        }
        // Two completions of one agent in a single call push two alerts with the same identifier,
        // the first with count 1 and the second with count 2, so their order matters.
        effects.notifications.push_back(std::move(alert));
    }
    return effects;
}

void TaskAlertPolicy::restoreDoneBatch(Agent agent, std::string identifier, Date deadline,
                                       std::vector<std::string> summaries, std::int64_t count, Date now) {
    // A batch that is already due, or has nothing to show, is ignored. An accepted one replaces
    // any batch the agent already has.
    if (count <= 0 || !(deadline > now) || summaries.empty()) {
        return;
    }
    keepLastSummaries(summaries);
    doneBatches_.insert_or_assign(agent, DoneBatch{std::move(identifier), deadline, std::move(summaries), count});
}

} // namespace rede
