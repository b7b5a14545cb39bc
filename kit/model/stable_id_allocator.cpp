#include "kit/model/stable_id_allocator.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace rede {

StableIDAllocator::StableIDAllocator() : StableIDAllocator(&RedeTask::hashedID) {}

StableIDAllocator::StableIDAllocator(HashFunction hashID) : hashID_(std::move(hashID)) {
    // Growing a map rehashes every entry under the lock, a stall of
    // milliseconds for every thread restoring checkpoints at start-up.
    bindings_.reserve(reservedIDs);
    owners_.reserve(reservedIDs);
}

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

    // Each entry is linked, or meets the one already there, in one lookup; a
    // disagreeing one unlinks what this call linked. Nobody sees the maps
    // in between, so the outcome is the same as checking everything first.
    std::vector<const HashedText*> linkedOwners;
    std::vector<const HashedText*> linkedBindings;
    linkedOwners.reserve(owners.size());
    linkedBindings.reserve(bindings.size());
    auto link = [](Map& from, Map& into, std::vector<const HashedText*>& linked) {
        while (!from.empty()) {
            auto result = into.insert(from.extract(from.begin()));
            // Rehashing moves no element, so the keys stay where they are.
            if (result.inserted) {
                linked.push_back(&result.position->first);
            } else if (result.position->second != result.node.mapped()) {
                return false;
            }
        }
        return true;
    };

    std::lock_guard guard(lock_);
    if (link(owners, owners_, linkedOwners) && link(bindings, bindings_, linkedBindings)) return true;
    for (const HashedText* id : linkedOwners) owners_.erase(owners_.find(*id));
    for (const HashedText* key : linkedBindings) bindings_.erase(bindings_.find(*key));
    return false;
}

StableIDAllocator::Snapshot StableIDAllocator::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot out;
    for (const auto& [key, id] : bindings_) out.bindings.emplace(key.text, id);
    for (const auto& [id, key] : owners_) out.owners.emplace(id.text, key);
    return out;
}

} // namespace rede
