#include "kit/model/stable_id_allocator.hpp"

#include <algorithm>
#include <unordered_map>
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

StableIDAllocator::HashedText::HashedText(std::string value)
    : text(std::move(value)), hash(std::hash<std::string>{}(text)) {}

std::string StableIDAllocator::id(Agent agent, std::string_view sessionID, std::int64_t ordinal) {
    // Key and first candidate are made outside the lock, so that threads
    // binding fresh ids hash side by side; a bound key is not hashed again.
    HashedText key(bindingKey(agent, sessionID, ordinal));
    {
        std::lock_guard guard(lock_);
        if (const auto bound = bindings_.find(key); bound != bindings_.end()) return bound->second;
    }
    HashedText candidate(hashID_(agent, sessionID, ordinal, std::nullopt));

    std::lock_guard guard(lock_);
    // Another thread may have bound the key in between.
    if (const auto bound = bindings_.find(key); bound != bindings_.end()) return bound->second;
    std::int64_t attempt = 0;
    for (auto owner = owners_.find(candidate); owner != owners_.end() && owner->second != key.text;
         owner = owners_.find(candidate)) {
        candidate = HashedText(hashID_(agent, sessionID, ordinal, ++attempt));
    }
    owners_.emplace(candidate, key.text);
    std::string id = candidate.text;
    bindings_.emplace(std::move(key), std::move(candidate.text));
    return id;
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

    // The new entries, nodes and all, so the locked part only looks up and
    // links. A repeated id or ordinal shows up as a failed emplace.
    Map owners;
    Map bindings;
    owners.reserve(ids.size());
    bindings.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        HashedText key(bindingKey(agent, sessionID, positions[i]));
        if (!owners.emplace(HashedText(ids[i]), key.text).second) return false;
        if (!bindings.emplace(std::move(key), ids[i]).second) return false;
    }

    std::lock_guard guard(lock_);
    for (const auto& [id, key] : owners) {
        if (const auto owner = owners_.find(id); owner != owners_.end() && owner->second != key) return false;
    }
    for (const auto& [key, id] : bindings) {
        if (const auto bound = bindings_.find(key); bound != bindings_.end() && bound->second != id) return false;
    }
    // Entries already present hold the same values (checked above) and stay.
    while (!owners.empty()) owners_.insert(owners.extract(owners.begin()));
    while (!bindings.empty()) bindings_.insert(bindings.extract(bindings.begin()));
    return true;
}

StableIDAllocator::Snapshot StableIDAllocator::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot out;
    for (const auto& [key, id] : bindings_) out.bindings.emplace(key.text, id);
    for (const auto& [id, key] : owners_) out.owners.emplace(id.text, key);
    return out;
}

} // namespace rede
