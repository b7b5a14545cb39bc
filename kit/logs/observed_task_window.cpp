#include "kit/logs/observed_task_window.hpp"

#include "kit/model/task_selection.hpp"
#include "kit/platform/offered_work.hpp"
#include "kit/platform/prefault_pages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rede {

namespace {

// The tasks the window keeps, before ageing and sorting: ageing only turns
// running into unknown, which neither the duplicate rule nor the finished
// rule looks at, so it can wait until the survivors are known.
std::vector<const RedeTask*> survivors(std::span<const RedeTask* const> tasks, Date now) {
    const std::vector<const RedeTask*> unique = ObservedTaskWindow::newestCopies(tasks);
    const double horizon = now.sinceReference - ObservedTaskWindow::finishedHorizonSeconds;
    std::vector<const RedeTask*> kept;
    kept.reserve(unique.size());
    std::vector<const RedeTask*> finished;
    for (Agent agent : allAgents) {
        finished.clear();
        for (const RedeTask* task : unique) {
            if (task->agent != agent) continue;
            if (!task->isFinished()) {
                kept.push_back(task);
            } else if (task->finishedAt && task->finishedAt->sinceReference >= horizon) {
                finished.push_back(task);
            }
        }
        std::stable_sort(finished.begin(), finished.end(), [](const RedeTask* a, const RedeTask* b) {
            return a->finishedAt->sinceReference > b->finishedAt->sinceReference;
        });
        const auto count = std::min(finished.size(), ObservedTaskWindow::finishedPerAgent);
        kept.insert(kept.end(), finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return kept;
}

bool ages(const RedeTask& task, double idleBefore) {
    return task.source && *task.source == "log" && task.status == "running" &&
           task.updatedAt.sinceReference <= idleBefore;
}

// The kept tasks in the order their aged forms take, so that each is copied
// or moved once, straight to its place.
std::vector<TaskSelection::SortKey> inOrder(std::span<const RedeTask* const> kept, Date now) {
    const double idleBefore = now.sinceReference - ObservedTaskWindow::idleLimitSeconds;
    const int unknownPriority = TaskSelection::priority(TaskStatus::unknown);
    std::vector<TaskSelection::SortKey> keys;
    keys.reserve(kept.size());
    for (const RedeTask* task : kept) {
        keys.push_back(ages(*task, idleBefore) ? TaskSelection::sortKey(*task, unknownPriority)
                                               : TaskSelection::sortKey(*task));
    }
    TaskSelection::sort(keys);
    return keys;
}

void age(RedeTask& task, double idleBefore) {
    if (ages(task, idleBefore)) task.status = rawValue(TaskStatus::unknown);
}

void age(std::vector<RedeTask>& tasks, Date now) {
    const double idleBefore = now.sinceReference - ObservedTaskWindow::idleLimitSeconds;
    for (auto& task : tasks) age(task, idleBefore);
}

// Open addressing over positions, so that no id costs an allocation.
class IDTable {
public:
    explicit IDTable(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count + count / 2) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // The position recorded for the id, or records `position` for it and
    // returns nothing.
    template <typename IDAt>
    std::optional<std::size_t> findOrAdd(std::string_view id, std::size_t position, IDAt idAt) {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.position == 0) {
                slot = {static_cast<std::uint32_t>(position + 1), tag};
                return std::nullopt;
            }
            if (slot.tag == tag && idAt(slot.position - 1) == id) return slot.position - 1;
        }
    }

private:
    struct Slot {
        std::uint32_t position = 0; // one past, so that zero is free
        std::uint32_t tag = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

} // namespace

std::vector<const RedeTask*> ObservedTaskWindow::newestCopies(std::span<const RedeTask* const> tasks) {
    std::vector<const RedeTask*> unique;
    unique.reserve(tasks.size());
    IDTable table(tasks.size());
    for (const RedeTask* task : tasks) {
        const auto held = table.findOrAdd(
            task->id, unique.size(), [&](std::size_t position) -> std::string_view { return unique[position]->id; });
        if (!held) {
            unique.push_back(task);
        } else if (task->updatedAt > unique[*held]->updatedAt) {
            unique[*held] = task;
        }
    }
    return unique;
}

std::vector<RedeTask> ObservedTaskWindow::apply(std::vector<RedeTask> tasks, Date now) {
    std::vector<const RedeTask*> all;
    all.reserve(tasks.size());
    for (const RedeTask& task : tasks) all.push_back(&task);
    std::vector<RedeTask> kept;
    const auto keys = inOrder(survivors(all, now), now);
    kept.reserve(keys.size());
    for (const auto& key : keys) kept.push_back(std::move(tasks[static_cast<std::size_t>(key.task - tasks.data())]));
    age(kept, now);
    return kept;
}

std::vector<RedeTask> ObservedTaskWindow::applyCopying(std::span<const RedeTask* const> tasks, Date now,
                                                       WorkerPool* workers) {
    std::vector<RedeTask> kept;
    const auto keys = inOrder(survivors(tasks, now), now);
    constexpr std::size_t part = 512;
    if (!workers || keys.size() < 2 * part) {
        kept.reserve(keys.size());
        for (const auto& key : keys) kept.push_back(*key.task);
        age(kept, now);
        return kept;
    }
    // A first delivery copies thousands of tasks while the pool, its reading
    // done, has nothing to do; the caller runs the first part itself and takes
    // back whatever no worker has claimed. The block the tasks go to is new,
    // and a first write to each of its pages costs microseconds: the parts
    // map their pages side by side before the caller lays the tasks out.
    const auto inParts = [&](const auto& run) {
        std::vector<OfferedWork> offered;
        offered.reserve(keys.size() / part);
        for (std::size_t from = part; from < keys.size(); from += part) {
            offered.emplace_back(*workers, [&run, from, to = std::min(from + part, keys.size())] { run(from, to); });
        }
        run(0, part);
        for (auto& work : offered) work.finish();
    };
    kept.reserve(keys.size());
    // A byte a page of the reserved block, before any task lives there.
    inParts([storage = reinterpret_cast<std::byte*>(kept.data())](std::size_t from, std::size_t to) {
        prefaultPages(storage + from * sizeof(RedeTask), storage + to * sizeof(RedeTask));
    });
    kept.resize(keys.size());
    const double idleBefore = now.sinceReference - ObservedTaskWindow::idleLimitSeconds;
    inParts([&kept, &keys, idleBefore](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            kept[i] = *keys[i].task;
            age(kept[i], idleBefore);
        }
    });
    return kept;
}

} // namespace rede
