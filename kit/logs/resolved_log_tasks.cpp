/*
 * Turns the tasks of every parser into the pointers a delivery shows, reusing the cached result of
 * each log that hasn't moved. A pass resolves the logs that are new, borrowing or at another
 * revision, and replays stored pointers for the rest. Meanwhile it counts, by id hash, which ids
 * logs hold unfinished. If the pass froze such an id, everything is dropped and one more pass
 * starts from nothing.
 */
#include "kit/logs/resolved_log_tasks.hpp"

#include <functional>
#include <string_view>

namespace rede {

namespace {

// Two ids may share a hash; that costs a needless second pass in gather and cannot hide a needed
// one.
std::uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

} // namespace

ResolvedLogTasks::Summary ResolvedLogTasks::gather(const LogFileReader::Files& files, FrozenTasks& frozen,
                                                   double uptime, std::vector<const RedeTask*>& out) {
    const std::size_t from = out.size();
    std::vector<std::uint64_t> frozenIDs;
    Summary summary = gatherOnce(files, frozen, uptime, out, frozenIDs);
    for (const std::uint64_t id : frozenIDs) {
        if (!unfinished_.contains(id)) continue;
        // A log read before stands in its own unfinished copy of a task
        // another log just finished; resolving again gives both the frozen one.
        clear();
        // Cuts off just what the first pass appended; whatever the caller already had in out
        // stays.
        out.resize(from);
        frozenIDs.clear();
        return gatherOnce(files, frozen, uptime, out, frozenIDs);
    }
    return summary;
}

ResolvedLogTasks::Summary ResolvedLogTasks::gatherOnce(const LogFileReader::Files& files, FrozenTasks& frozen,
                                                       double uptime, std::vector<const RedeTask*>& out,
                                                       std::vector<std::uint64_t>& frozenIDs) {
    if (frozen.generation() != generation_) {
        clear();
        generation_ = frozen.generation();
    }
    Summary summary;
    if (logs_.empty()) {
        // A first delivery freezes thousands of finished tasks: room for all at once.
        for (const auto& [path, cursor] : files) summary.tasks += cursor.parser->tasks().size();
        frozen.reserve(summary.tasks);
        out.reserve(out.size() + summary.tasks);
        logs_.reserve(files.size());
        // The sum above served to size the buffers; the main loop adds the same counts again.
        summary.tasks = 0;
    }
    ++pass_;
    for (const auto& [path, cursor] : files) {
        // The parser's address is the key, so a log given a new parser gets a new entry and its
        // old one is swept below.
        auto [found, added] = logs_.try_emplace(cursor.parser.get());
        Log& log = found->second;
        if (added || log.borrows || log.revision != cursor.parser->revision()) {
            resolve(path, cursor.parser, log, frozen, uptime, frozenIDs);
        }
        log.pass = pass_;
        summary.tasks += log.taskCount;
        summary.malformed = summary.malformed || log.malformed;
        out.insert(out.end(), log.tasks.begin(), log.tasks.end());
    }
    // Each log has its own parser: more entries than logs are parsers let go.
    if (logs_.size() > files.size()) {
        // Entries not stamped by this pass leave, and their ids are uncounted first; otherwise
        // gather would go on restarting for logs that are gone.
        std::erase_if(logs_, [&](auto& entry) {
            if (entry.second.pass == pass_) return false;
            count(entry.second.ownUnfinished, -1);
            return true;
        });
    }
    return summary;
}

void ResolvedLogTasks::resolve(const std::string& path, const std::shared_ptr<SessionLogParser>& parser, Log& log,
                               FrozenTasks& frozen, double uptime, std::vector<std::uint64_t>& frozenIDs) {
    // Withdraws the counts of the previous resolve while the list still names them; the matching
    // call below adds the new ones.
    count(log.ownUnfinished, -1);
    log.ownUnfinished.clear();
    log.tasks.clear();
    log.borrows = false;
    const auto& tasks = parser->tasks();
    log.tasks.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // The returned pointer does not tell whether this call froze the task, so a moved counter
        // does.
        const std::uint64_t freezes = frozen.freezes();
        const RedeTask* task = frozen.resolve(path, parser, i, uptime, &log.borrows);
        if (frozen.freezes() != freezes) frozenIDs.push_back(hashOf(tasks[i].id));
        if (!task) continue;
        log.tasks.push_back(task);
        if (task == &tasks[i] && !task->isFinished()) log.ownUnfinished.push_back(hashOf(task->id));
    }
    count(log.ownUnfinished, 1);
    log.parser = parser;
    log.revision = parser->revision();
    log.taskCount = tasks.size();
    log.malformed = parser->malformedLines() > 0;
}

// An id at 2 drops to 1 and stays, one at 1 is erased, so presence in the map means some log still
// holds it unfinished.
void ResolvedLogTasks::count(const std::vector<std::uint64_t>& ids, int by) {
    for (const std::uint64_t id : ids) {
        if (by > 0) {
            ++unfinished_[id];
        } else if (const auto found = unfinished_.find(id); found != unfinished_.end() && --found->second == 0) {
            unfinished_.erase(found);
        }
    }
}

void ResolvedLogTasks::clear() {
    logs_.clear();
    unfinished_.clear();
}

} // namespace rede
