/*
 * Tracks finished tasks by id through two maps: resolve() enters a task into entries_ when it
 * first sees it finished, detach() swaps the entry's parser for a copy, and expire() and rest()
 * take entries out, usually leaving the id in hidden_. Since resolve() looks in hidden_ first, a
 * hidden id yields nothing even if its log is parsed again. Steps that replace or remove what was
 * handed out earlier raise generation_.
 */
#include "kit/logs/frozen_tasks.hpp"

#include "kit/logs/observed_task_window.hpp"

namespace rede {

const RedeTask* FrozenTasks::resolve(const std::string& log, const std::shared_ptr<const SessionLogParser>& parser,
                                     std::size_t index, double uptime, bool* borrowed) {
    const RedeTask& task = parser->tasks()[index];
    if (!hidden_.empty() && hidden_.contains(task.id)) return nullptr;
    // One lookup either way.
    if (task.isFinished()) {
        // The first finish wins: for an id already present try_emplace changes nothing, so a
        // second parser of the same log replaces neither the stored parser and index nor frozenAt.
        auto [found, added] = entries_.try_emplace(task.id);
        if (added) {
            found->second.parser = parser;
            found->second.index = index;
            found->second.log = keyOf(log);
            found->second.frozenAt = uptime;
            ++freezes_;
        }
        return standIn(found->second, parser.get(), borrowed);
    }
    // An unfinished task can still have an entry when its log is being read again from the start;
    // the finished form then hides the replay.
    const auto found = entries_.find(task.id);
    return found == entries_.end() ? &task : standIn(found->second, parser.get(), borrowed);
}

const RedeTask* FrozenTasks::standIn(const Entry& entry, const SessionLogParser* reading, bool* borrowed) {
    if (borrowed && !entry.copy && entry.parser.get() != reading) *borrowed = true;
    return &entry.task();
}

void FrozenTasks::detach(const std::unordered_set<const SessionLogParser*>& read) {
    for (auto& [id, entry] : entries_) {
        if (!entry.parser || read.contains(entry.parser.get())) continue;
        // The copy and the lease must both be taken before the reset, since entry.task() and
        // lease() still go through the parser.
        entry.copy = std::make_unique<RedeTask>(entry.task());
        entry.lease = entry.parser->lease();
        entry.parser.reset();
        ++generation_;
    }
}

FrozenTasks::Expiry FrozenTasks::expire(Date now, double uptime, const std::function<bool(LogKey)>& tracked) {
    const bool back = lastExpiry_ && now < *lastExpiry_;
    // With the last look at 1000, a call at 1059 returns at once, one at 1060 runs, and one at 990
    // runs too and reports the clock as set back.
    if (lastExpiry_ && !back && now.sinceReference - lastExpiry_->sinceReference < expiryInterval) return {};
    lastExpiry_ = now;
    constexpr double horizon = ObservedTaskWindow::finishedHorizonSeconds;
    const Date oldest{now.sinceReference - horizon};
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        // Without a finish date the window never shows a finished task.
        const bool shown = entry.task().finishedAt && *entry.task().finishedAt >= oldest;
        // Read finished a window's span ago, it is out of the window whatever
        // the wall clock says now or says later.
        if (!entry.copy || shown || uptime - entry.frozenAt < horizon) {
            ++it;
            continue;
        }
        // Not marked as resting, so wake() leaves it hidden.
        if (tracked(entry.log)) hidden_.try_emplace(it->first, Hidden{entry.log, entry.frozenAt, false});
        it = entries_.erase(it);
        ++generation_;
    }
    for (auto it = hidden_.begin(); it != hidden_.end();) {
        if (uptime - it->second.frozenAt >= horizon && !tracked(it->second.log)) {
            it = hidden_.erase(it);
            ++generation_;
        } else {
            ++it;
        }
    }
    return {true, back};
}

void FrozenTasks::rest(const SessionLogParser& parser) {
    for (const RedeTask& task : parser.tasks()) {
        const auto found = entries_.find(task.id);
        // Entries that hold a copy have no parser and so stay, as do those frozen from another
        // parser.
        if (found == entries_.end() || found->second.parser.get() != &parser) continue;
        hidden_.try_emplace(task.id, Hidden{found->second.log, found->second.frozenAt, true});
        // This may release the entry's hold on the parser, so the caller needs its own for the
        // whole loop.
        entries_.erase(found);
        ++generation_;
    }
}

std::size_t FrozenTasks::wake(const std::unordered_set<std::string>& logs) {
    if (logs.empty()) return 0;
    std::unordered_set<LogKey> keys;
    for (const auto& log : logs) keys.insert(keyOf(log));
    const std::size_t woken = std::erase_if(
        hidden_, [&](const auto& entry) { return entry.second.resting && keys.contains(entry.second.log); });
    if (woken > 0) ++generation_;
    return woken;
}

void FrozenTasks::clear() {
    entries_.clear();
    hidden_.clear();
    // Without a last look the next expire() runs whatever the time.
    lastExpiry_.reset();
    ++generation_;
}

std::size_t FrozenTasks::copies() const {
    std::size_t count = 0;
    for (const auto& [id, entry] : entries_) count += entry.copy ? 1 : 0;
    return count;
}

FrozenTasks::LogKey FrozenTasks::keyOf(std::string_view log) { return std::hash<std::string_view>{}(log); }

} // namespace rede
