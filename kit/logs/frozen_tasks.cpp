#include "kit/logs/frozen_tasks.hpp"

#include "kit/logs/observed_task_window.hpp"

namespace rede {

const RedeTask* FrozenTasks::resolve(const std::string& log, const std::shared_ptr<const SessionLogParser>& parser,
                                     std::size_t index) {
    const RedeTask& task = parser->tasks()[index];
    // One lookup either way.
    if (task.isFinished()) {
        auto [found, added] = entries_.try_emplace(task.id);
        if (added) {
            found->second.parser = parser;
            found->second.index = index;
            found->second.log = intern(log);
        }
        return found->second.hidden() ? nullptr : &found->second.task();
    }
    const auto found = entries_.find(task.id);
    if (found == entries_.end()) return &task;
    return found->second.hidden() ? nullptr : &found->second.task();
}

void FrozenTasks::detach(const std::unordered_set<const SessionLogParser*>& read) {
    for (auto& [id, entry] : entries_) {
        if (!entry.parser || read.contains(entry.parser.get())) continue;
        entry.copy = std::make_unique<RedeTask>(entry.task());
        entry.lease = entry.parser->lease();
        entry.parser.reset();
    }
}

void FrozenTasks::expire(Date now, const std::function<bool(const std::string&)>& tracked) {
    if (lastExpiry_ && now >= *lastExpiry_ && now.sinceReference - lastExpiry_->sinceReference < expiryInterval) return;
    lastExpiry_ = now;
    const Date oldest{now.sinceReference - ObservedTaskWindow::finishedHorizonSeconds};
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        // Without a finish date the window never shows a finished task.
        const bool shown = !entry.hidden() && entry.task().finishedAt && *entry.task().finishedAt >= oldest;
        if (shown) {
            ++it;
        } else if (tracked(*entry.log)) {
            entry.parser.reset();
            entry.copy.reset();
            entry.lease.reset();
            ++it;
        } else {
            unintern(entry.log);
            it = entries_.erase(it);
        }
    }
}

void FrozenTasks::clear() {
    entries_.clear();
    logs_.clear();
    lastExpiry_.reset();
}

std::size_t FrozenTasks::copies() const {
    std::size_t count = 0;
    for (const auto& [id, entry] : entries_) count += entry.copy ? 1 : 0;
    return count;
}

const std::string* FrozenTasks::intern(const std::string& log) {
    auto [found, added] = logs_.try_emplace(log, 0);
    ++found->second;
    return &found->first;
}

void FrozenTasks::unintern(const std::string* log) {
    const auto found = logs_.find(*log);
    if (found != logs_.end() && --found->second == 0) logs_.erase(found);
}

} // namespace rede
