#include "kit/model/stable_id_allocator.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace rede {

StableIDAllocator::StableIDAllocator() : StableIDAllocator(&RedeTask::hashedID) {}

StableIDAllocator::StableIDAllocator(HashFunction hashID) : hashID_(std::move(hashID)) {}

StableIDAllocator& StableIDAllocator::shared() {
    // Never destroyed: observer threads may still ask for ids while static
    // destructors run at exit. The union's empty destructor skips the member's.
    union Holder {
        StableIDAllocator allocator;
        Holder() : allocator() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.allocator;
}

std::string StableIDAllocator::bindingKey(Agent agent, std::string_view sessionID, std::int64_t ordinal) {
    const std::string_view agentRaw = rawValue(agent);
    const std::string byteCount = std::to_string(sessionID.size());
    const std::string ordinalText = std::to_string(ordinal);
    std::string key;
    key.reserve(agentRaw.size() + byteCount.size() + sessionID.size() + ordinalText.size() + 3);
    key.append(agentRaw).append(":").append(byteCount).append(":").append(sessionID).append(":").append(ordinalText);
    return key;
}

std::string StableIDAllocator::id(Agent agent, std::string_view sessionID, std::int64_t ordinal) {
    std::lock_guard guard(lock_);
    std::string key = bindingKey(agent, sessionID, ordinal);
    if (const auto bound = bindings_.find(key); bound != bindings_.end()) return bound->second;

    std::string candidate = hashID_(agent, sessionID, ordinal, std::nullopt);
    std::int64_t attempt = 0;
    for (auto owner = owners_.find(candidate); owner != owners_.end() && owner->second != key;
         owner = owners_.find(candidate)) {
        candidate = hashID_(agent, sessionID, ordinal, ++attempt);
    }
    owners_.emplace(candidate, key);
    bindings_.emplace(std::move(key), candidate);
    return candidate;
}

bool StableIDAllocator::restore(Agent agent, std::string_view sessionID, std::span<const std::string> ids,
                                std::optional<std::span<const std::int64_t>> ordinals) {
    // Everything that depends only on the arguments is done before locking:
    // observers restore thousands of checkpoints at start-up and contend here.
    std::vector<std::int64_t> positions;
    if (ordinals) {
        positions.assign(ordinals->begin(), ordinals->end());
    } else {
        positions.resize(ids.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int64_t>(i) + 1;
    }
    if (positions.size() != ids.size()) return false;
    if (std::any_of(positions.begin(), positions.end(), [](std::int64_t n) { return n < 1; })) return false;
    if (std::unordered_set<std::string_view>(ids.begin(), ids.end()).size() != ids.size()) return false;
    if (std::unordered_set<std::int64_t>(positions.begin(), positions.end()).size() != positions.size()) return false;

    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (std::int64_t ordinal : positions) keys.push_back(bindingKey(agent, sessionID, ordinal));

    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (const auto owner = owners_.find(ids[i]); owner != owners_.end() && owner->second != keys[i]) return false;
        if (const auto bound = bindings_.find(keys[i]); bound != bindings_.end() && bound->second != ids[i]) return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        owners_.insert_or_assign(ids[i], keys[i]);
        bindings_.insert_or_assign(std::move(keys[i]), ids[i]);
    }
    return true;
}

StableIDAllocator::Snapshot StableIDAllocator::snapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{{bindings_.begin(), bindings_.end()}, {owners_.begin(), owners_.end()}};
}

} // namespace rede
