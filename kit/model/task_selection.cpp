#include "kit/model/task_selection.hpp"

#include "kit/model/protocol_error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rede::TaskSelection {

namespace {

double dateKey(Date date) {
    return std::isnan(date.sinceReference) ? -std::numeric_limits<double>::infinity() : date.sinceReference;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// agent ":" 8 lower-case hex digits, where runs of ":" count as one separator
// and a trailing ":" is ignored.
bool isWellFormedFullID(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    const bool agentPrefix = std::any_of(allAgents.begin(), allAgents.end(), [&](Agent agent) {
        const std::string_view raw = rawValue(agent);
        return text.size() > raw.size() && text.starts_with(raw) && text[raw.size()] == ':';
    });
    if (!agentPrefix) return false;

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces.size() == 2 && pieces[1].size() == 8 && std::all_of(pieces[1].begin(), pieces[1].end(), isLowerHex);
}

} // namespace

int priority(const RedeTask& task) {
    const auto status = task.knownStatus();
    if (!status) return 2;
    switch (*status) {
    case TaskStatus::waitingInput: return 0;
    case TaskStatus::running: return 1;
    case TaskStatus::unknown: return 2;
    case TaskStatus::queued: return 3;
    case TaskStatus::done:
    case TaskStatus::failed:
    case TaskStatus::cancelled: return 4;
    }
    return 2;
}

bool comesBefore(const RedeTask& a, const RedeTask& b) {
    const int pa = priority(a);
    const int pb = priority(b);
    if (pa != pb) return pa < pb;
    const double da = dateKey(a.updatedAt);
    const double db = dateKey(b.updatedAt);
    if (da != db) return da > db;
    return a.id < b.id;
}

void sort(std::vector<RedeTask>& tasks) { std::stable_sort(tasks.begin(), tasks.end(), comesBefore); }

std::vector<RedeTask> sorted(std::vector<RedeTask> tasks) {
    sort(tasks);
    return tasks;
}

Selection select(std::span<const RedeTask> tasks) {
    // Orders pointers so only the tasks that are sent get copied.
    std::vector<const RedeTask*> order;
    order.reserve(tasks.size());
    for (const RedeTask& task : tasks) order.push_back(&task);
    std::stable_sort(order.begin(), order.end(), [](const RedeTask* a, const RedeTask* b) { return comesBefore(*a, *b); });

    const std::size_t kept = std::min(order.size(), limit);
    Selection selection;
    selection.tasks.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) selection.tasks.push_back(*order[i]);
    for (std::size_t i = kept; i < order.size(); ++i) {
        const std::string& status = order[i]->status;
        if (status != "done" && status != "failed" && status != "cancelled") ++selection.more;
    }
    return selection;
}

std::string focusTarget(const Control& control, std::span<const RedeTask> tasks) {
    const bool fullRequest = control.id.has_value();
    if (!fullRequest && !control.i) throw ProtocolError(ProtocolError::malformed);
    const std::string& requested = fullRequest ? *control.id : *control.i;

    if (isWellFormedFullID(requested)) return requested;
    if (fullRequest) throw ProtocolError(ProtocolError::malformed);

    const RedeTask* match = nullptr;
    for (const RedeTask& task : tasks) {
        if (task.shortID() != requested) continue;
        if (match) throw ProtocolError(ProtocolError::ambiguousID);
        match = &task;
    }
    if (!match) throw ProtocolError(ProtocolError::ambiguousID);
    return match->id;
}

} // namespace rede::TaskSelection
