#pragma once

#include "kit/logs/frozen_tasks.hpp"
#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/rede_task.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rede {

// What the tasks of each read log stand for in a delivery, kept from one
// delivery to the next: an append resolves again the one log it grew, not
// the tasks of every log in the root. A log is resolved again when its
// parser moves on, and every log when the frozen tasks change other than by
// freezing, or freeze a task another log holds unfinished as its own.
class ResolvedLogTasks {
public:
    struct Summary {
        std::size_t tasks = 0; // in the parsers, before resolving
        bool malformed = false;
    };

    // Appends what stands for the tasks of every log in `files`, in the
    // order a pass over them gives.
    Summary gather(const LogFileReader::Files& files, FrozenTasks& frozen, double uptime,
                   std::vector<const RedeTask*>& out);

    // Lets go of every parser held.
    void clear();

private:
    struct Log {
        // Pins the parser, so that no other takes its address while this
        // entry names it.
        std::shared_ptr<const SessionLogParser> parser;
        std::uint64_t revision = 0;
        std::size_t taskCount = 0;
        bool malformed = false;
        // Some task stands in as another parser's, which may move it: resolved
        // at every pass.
        bool borrows = false;
        std::vector<const RedeTask*> tasks;
        // Hashes of the ids resolved to an unfinished task of this log's own:
        // what freezing another log's copy would change.
        std::vector<std::uint64_t> ownUnfinished;
        std::uint64_t pass = 0;
    };

    // Resolves `log` anew; the ids it freezes go to `frozenIDs`.
    void resolve(const std::string& path, const std::shared_ptr<SessionLogParser>& parser, Log& log,
                 FrozenTasks& frozen, double uptime, std::vector<std::uint64_t>& frozenIDs);
    Summary gatherOnce(const LogFileReader::Files& files, FrozenTasks& frozen, double uptime,
                       std::vector<const RedeTask*>& out, std::vector<std::uint64_t>& frozenIDs);
    void count(const std::vector<std::uint64_t>& ids, int by);

    std::unordered_map<const SessionLogParser*, Log> logs_;
    // Logs holding an id unfinished as their own, by the id's hash.
    std::unordered_map<std::uint64_t, std::uint32_t> unfinished_;
    std::uint64_t generation_ = 0;
    std::uint64_t pass_ = 0;
};

} // namespace rede
