#pragma once

#include "kit/logs/session_log_parser.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/stable_id_allocator.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace rede {

// The first finished form of each task an observer delivered, which stands
// in for that task from then on, even after its log was read again from the
// start. A parser never changes a finished task, so while the parser that
// finished it is still read only its place there is kept; a copy is made
// once that parser is dropped or replaced.
//
// The wall clock can be wrong and set back, so nothing is forgotten on its
// word alone. A task whose parser still reads its log costs nothing to keep.
// A copy goes once the window cannot show it and it was read finished at
// least the window's span ago by the uptime clock: it is dropped when its log
// is gone, and hidden (its id kept, nothing else) while the log is still read,
// so that reading the log again cannot bring it back in another state. The
// tasks of a log put to rest are hidden until it is read again.
class FrozenTasks {
public:
    // A log, as a hash of its path: frozen tasks of thousands of logs at
    // rest would otherwise keep a second copy of every path.
    using LogKey = std::uint64_t;
    static LogKey keyOf(std::string_view log);

    // How often the whole set is looked at for what the window can no
    // longer show, in seconds of the observer's clock.
    static constexpr double expiryInterval = 60;

    // What stands for `parser->tasks()[index]`, read from `log`: its frozen
    // form, after freezing it at `uptime` when it is finished and new here;
    // the task itself when it has none; nullptr when it is hidden.
    // `borrowed` is set when what it gives lives in another parser, which
    // may move it as it reads on.
    const RedeTask* resolve(const std::string& log, const std::shared_ptr<const SessionLogParser>& parser,
                            std::size_t index, double uptime, bool* borrowed = nullptr);

    // Frozen tasks whose parser is not among `read` keep a copy instead.
    void detach(const std::unordered_set<const SessionLogParser*>& read);

    struct Expiry {
        bool ran = false;
        // The wall clock went back since the last look: what was put to rest
        // on its word may be shown again.
        bool clockWentBack = false;
    };
    // Drops or hides what the window can no longer show at `now` and was
    // read finished long enough ago by `uptime`, once per interval and
    // whenever the wall clock went back; `tracked` tells whether a log is
    // still read (or rests).
    Expiry expire(Date now, double uptime, const std::function<bool(LogKey)>& tracked);

    // `parser` is let go while its log rests: the tasks frozen from it are
    // hidden until wake() names the log.
    void rest(const SessionLogParser& parser);
    // The logs will be read again, or are read: what was hidden when they
    // went to rest is frozen anew from that read. How many tasks that was.
    std::size_t wake(const std::unordered_set<std::string>& logs);

    void reserve(std::size_t count) { entries_.reserve(count); }
    void clear();

    // Moves on whenever what resolve() gives for a task it gave before may
    // change: everything but freezing a task seen finished anew.
    std::uint64_t generation() const { return generation_; }
    // How many tasks resolve() has frozen.
    std::uint64_t freezes() const { return freezes_; }

    // Hidden ones included.
    std::size_t size() const { return entries_.size() + hidden_.size(); }
    // Entries that hold a copy of their task.
    std::size_t copies() const;

private:
    struct Entry {
        std::shared_ptr<const SessionLogParser> parser;
        std::size_t index = 0;
        std::unique_ptr<RedeTask> copy;
        // With a copy: keeps its id bound, so no other task takes it while
        // the copy may still stand in for it.
        StableIDAllocator::Lease lease;
        LogKey log = 0;
        double frozenAt = 0; // uptime when first seen finished
        const RedeTask& task() const { return copy ? *copy : parser->tasks()[index]; }
    };
    struct Hidden {
        LogKey log = 0;
        double frozenAt = 0;
        bool resting = false; // undone when the log wakes
    };

    static const RedeTask* standIn(const Entry& entry, const SessionLogParser* reading, bool* borrowed);

    std::unordered_map<std::string, Entry> entries_; // by task id
    std::unordered_map<std::string, Hidden> hidden_; // by task id
    std::optional<Date> lastExpiry_;
    std::uint64_t generation_ = 0;
    std::uint64_t freezes_ = 0;
};

} // namespace rede
