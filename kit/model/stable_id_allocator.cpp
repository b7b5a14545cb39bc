#include "kit/model/stable_id_allocator.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

namespace rede {

namespace {

// A session's ordinals beyond its last by more than this are kept apart, so
// that a damaged checkpoint's far ordinal makes no vector that long.
constexpr std::size_t denseGap = 64;

// Restores of sessions with more ids than this sort their list on the heap.
constexpr std::size_t inlineEntries = 16;

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "shards take the top bits of a 64-bit hash");

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

StableIDAllocator::ShardSet StableIDAllocator::ShardSet::all() {
    ShardSet set;
    set.words_.fill(~std::uint64_t{0});
    return set;
}

bool StableIDAllocator::ShardSet::isAll() const {
    return std::all_of(words_.begin(), words_.end(), [](std::uint64_t word) { return word == ~std::uint64_t{0}; });
}

std::size_t StableIDAllocator::ShardSet::list(std::array<std::uint16_t, shardCount>& out) const {
    std::size_t count = 0;
    for (std::size_t w = 0; w < words_.size(); ++w) {
        for (std::uint64_t rest = words_[w]; rest != 0; rest &= rest - 1)
            out[count++] = static_cast<std::uint16_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(rest)));
    }
    return count;
}

// Locks a set of shards, and unlocks them when it goes. A caller that finds
// a shard of its set taken lets go of the others and waits for that one
// first, holding nothing, so that waiters do not queue behind one another's
// locks. The rare caller that takes every shard takes them in ascending
// order. Neither way can wait in a circle, with itself or with the other.
class StableIDAllocator::Locks {
public:
    Locks(const Shards& shards, const ShardSet& set) : shards_(shards), count_(set.list(order_)) {
        if (set.isAll()) {
            for (std::size_t i = 0; i < count_; ++i) lockSoon(lock(i));
            return;
        }
        std::size_t first = 0;
        for (;;) {
            lockSoon(lock(first));
            std::size_t busy = 0;
            while (busy < count_ && (busy == first || lock(busy).try_lock())) ++busy;
            if (busy == count_) return;
            for (std::size_t i = 0; i < busy; ++i)
                if (i != first) lock(i).unlock();
            lock(first).unlock();
            first = busy;
        }
    }
    ~Locks() {
        for (std::size_t i = 0; i < count_; ++i) lock(i).unlock();
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;

private:
    AdaptiveMutex& lock(std::size_t i) const { return shards_[order_[i]].lock; }

    // Shards are held for a fraction of a microsecond: a waiter that sleeps
    // costs the one that wakes it a system call, more than the wait.
    static void lockSoon(AdaptiveMutex& lock) {
        for (int spins = 0; spins < 128; ++spins) {
            if (lock.try_lock()) return;
            for (int i = 0; i < 8; ++i) cpuRelax();
        }
        lock.lock();
    }

    const Shards& shards_;
    std::array<std::uint16_t, shardCount> order_;
    const std::size_t count_;
};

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

std::uint64_t StableIDAllocator::hashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t StableIDAllocator::hashSession(Agent agent, std::string_view sessionID) {
    return hashText(sessionID) ^ ((static_cast<std::uint64_t>(agent) + 1) * 0x9E37'79B9'7F4A'7C15);
}

std::uint64_t StableIDAllocator::OwnerSlot::hash() const { return hashText(id); }

const std::string* StableIDAllocator::Session::find(std::int64_t ordinal) const {
    if (ordinal >= 1 && static_cast<std::uint64_t>(ordinal) <= dense.size()) {
        const auto& slot = dense[static_cast<std::size_t>(ordinal) - 1];
        return slot ? &*slot : nullptr;
    }
    if (sparse.empty()) return nullptr;
    const auto found = sparse.find(ordinal);
    return found == sparse.end() ? nullptr : &found->second;
}

void StableIDAllocator::Session::bind(std::int64_t ordinal, std::string id) {
    if (ordinal < 1 || static_cast<std::uint64_t>(ordinal) > dense.size() + denseGap) {
        sparse.emplace(ordinal, std::move(id));
        return;
    }
    const auto n = static_cast<std::size_t>(ordinal);
    if (n > dense.size()) {
        const auto old = static_cast<std::int64_t>(dense.size());
        dense.resize(n);
        // Every ordinal has one place: those now in reach of the vector move into it.
        for (auto kept = sparse.upper_bound(old); kept != sparse.end() && kept->first <= ordinal;
             kept = sparse.erase(kept)) {
            dense[static_cast<std::size_t>(kept->first) - 1] = std::move(kept->second);
        }
    }
    dense[n - 1] = std::move(id);
}

template <class Slot>
void StableIDAllocator::FlatTable<Slot>::filled() {
    // Linear probing slows down fast beyond 70% full.
    if (++size_ * 10 <= slots_.size() * 7) return;
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (slot.empty()) continue;
        std::size_t i = slot.hash() & mask;
        while (!slots_[i].empty()) i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }
}

StableIDAllocator::Session* StableIDAllocator::findSession(Shard& shard, std::uint64_t hash, Agent agent,
                                                           std::string_view sessionID) {
    SessionSlot& slot = shard.sessions.find(hash, [&](const SessionSlot& s) {
        return s.sessionHash == hash && s.session->agent == agent && s.session->id == sessionID;
    });
    return slot.session.get();
}

StableIDAllocator::Session& StableIDAllocator::addSession(Shard& shard, std::uint64_t hash, Agent agent,
                                                          std::string_view sessionID,
                                                          std::unique_ptr<Session>& fresh) {
    SessionSlot& slot = shard.sessions.find(hash, [](const SessionSlot&) { return false; });
    slot.sessionHash = hash;
    slot.session = fresh ? std::move(fresh) : std::make_unique<Session>(agent, sessionID);
    Session& session = *slot.session;
    shard.sessions.filled();
    return session;
}

StableIDAllocator::OwnerSlot& StableIDAllocator::findOwner(std::uint64_t hash, std::string_view id) {
    return shards_[shardOf(hash)].owners.find(hash, [&](const OwnerSlot& owner) { return owner.id == id; });
}

void StableIDAllocator::bind(Session& session, std::int64_t ordinal, std::string id, std::uint64_t idHash) {
    OwnerSlot& owner = findOwner(idHash, id);
    owner.id = id;
    owner.session = &session;
    owner.ordinal = ordinal;
    shards_[shardOf(idHash)].owners.filled();
    session.bind(ordinal, std::move(id));
}

std::string StableIDAllocator::id(Agent agent, std::string_view sessionID, std::int64_t ordinal) {
    const std::uint64_t sessionHash = hashSession(agent, sessionID);
    Shard& home = shards_[shardOf(sessionHash)];
    bool known = false;
    {
        std::lock_guard guard(home.lock);
        if (const Session* session = findSession(home, sessionHash, agent, sessionID)) {
            if (const std::string* bound = session->find(ordinal)) return *bound;
            known = true;
        }
    }
    // The first candidate, and a new session, are made outside the locks, so
    // that threads binding fresh ids hash side by side; a bound key is not
    // hashed again. An unused session goes after the locks.
    std::unique_ptr<Session> fresh = known ? nullptr : std::make_unique<Session>(agent, sessionID);
    std::string candidate = hashID_(agent, sessionID, ordinal, std::nullopt);
    std::uint64_t candidateHash = hashText(candidate);
    {
        ShardSet shards;
        shards.add(shardOf(sessionHash));
        shards.add(shardOf(candidateHash));
        Locks locks(shards_, shards);
        // Another thread may have bound the key in between.
        Session* session = findSession(home, sessionHash, agent, sessionID);
        if (session != nullptr) {
            if (const std::string* bound = session->find(ordinal)) return *bound;
        }
        // An owner is never unbound, nor bound without its key: an owned
        // candidate belongs to another key.
        if (findOwner(candidateHash, candidate).empty()) {
            if (session == nullptr) session = &addSession(home, sessionHash, agent, sessionID, fresh);
            bind(*session, ordinal, candidate, candidateHash);
            return candidate;
        }
    }

    // A collision, rare enough to take every shard while the next attempts
    // are hashed and looked up.
    Locks locks(shards_, ShardSet::all());
    Session* session = findSession(home, sessionHash, agent, sessionID);
    if (session != nullptr) {
        if (const std::string* bound = session->find(ordinal)) return *bound;
    }
    for (std::int64_t attempt = 0; !findOwner(candidateHash, candidate).empty();) {
        candidate = hashID_(agent, sessionID, ordinal, ++attempt);
        candidateHash = hashText(candidate);
    }
    if (session == nullptr) session = &addSession(home, sessionHash, agent, sessionID, fresh);
    bind(*session, ordinal, candidate, candidateHash);
    return candidate;
}

bool StableIDAllocator::restore(Agent agent, std::string_view sessionID, std::span<const std::string> ids,
                                std::optional<std::span<const std::int64_t>> ordinals) {
    // Everything that depends only on the arguments is done before locking:
    // observers restore thousands of checkpoints at start-up side by side.
    if (ordinals && ordinals->size() != ids.size()) return false;
    if (ids.empty()) return true;
    struct Entry {
        std::int64_t ordinal = 0;
        std::uint64_t hash = 0;
        const std::string* id = nullptr;
        bool bound = false; // already, to this very id
    };
    std::array<Entry, inlineEntries> inlined;
    std::vector<Entry> spilled;
    if (ids.size() > inlined.size()) spilled.resize(ids.size());
    const std::span<Entry> entries =
        spilled.empty() ? std::span<Entry>(inlined).first(ids.size()) : std::span<Entry>(spilled);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t ordinal = ordinals ? (*ordinals)[i] : static_cast<std::int64_t>(i) + 1;
        if (ordinal < 1) return false;
        entries[i] = Entry{ordinal, hashText(ids[i]), &ids[i]};
    }
    // A repeated ordinal or id fails the whole list.
    if (ordinals) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ordinal < b.ordinal; });
        const auto same = [](const Entry& a, const Entry& b) { return a.ordinal == b.ordinal; };
        if (std::adjacent_find(entries.begin(), entries.end(), same) != entries.end()) return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : *a.id < *b.id;
    });
    const auto sameID = [](const Entry& a, const Entry& b) { return a.hash == b.hash && *a.id == *b.id; };
    if (std::adjacent_find(entries.begin(), entries.end(), sameID) != entries.end()) return false;

    const std::uint64_t sessionHash = hashSession(agent, sessionID);
    Shard& home = shards_[shardOf(sessionHash)];
    ShardSet shards;
    shards.add(shardOf(sessionHash));
    for (const Entry& entry : entries) shards.add(shardOf(entry.hash));
    // Most restores bring a session not seen yet; an unused one goes after the locks.
    auto fresh = std::make_unique<Session>(agent, sessionID);
    fresh->dense.reserve(std::min(ids.size(), denseGap));

    // Everything is checked before anything is bound, under every lock
    // involved, so a failure leaves nothing behind.
    Locks locks(shards_, shards);
    Session* session = findSession(home, sessionHash, agent, sessionID);
    for (Entry& entry : entries) {
        if (const std::string* bound = session != nullptr ? session->find(entry.ordinal) : nullptr) {
            if (*bound != *entry.id) return false;
            entry.bound = true;
        } else if (!findOwner(entry.hash, *entry.id).empty()) {
            // Its key is unbound, so the owner is another key.
            return false;
        }
    }
    if (session == nullptr) session = &addSession(home, sessionHash, agent, sessionID, fresh);
    for (const Entry& entry : entries) {
        if (!entry.bound) bind(*session, entry.ordinal, *entry.id, entry.hash);
    }
    return true;
}

StableIDAllocator::Snapshot StableIDAllocator::snapshot() const {
    Locks locks(shards_, ShardSet::all());
    Snapshot out;
    for (const Shard& shard : shards_) {
        for (const SessionSlot& slot : shard.sessions.slots()) {
            if (slot.empty()) continue;
            const Session& session = *slot.session;
            for (std::size_t i = 0; i < session.dense.size(); ++i) {
                if (session.dense[i]) {
                    out.bindings.emplace(bindingKey(session.agent, session.id, static_cast<std::int64_t>(i) + 1),
                                         *session.dense[i]);
                }
            }
            for (const auto& [ordinal, id] : session.sparse)
                out.bindings.emplace(bindingKey(session.agent, session.id, ordinal), id);
        }
        for (const OwnerSlot& owner : shard.owners.slots()) {
            if (!owner.empty())
                out.owners.emplace(owner.id, bindingKey(owner.session->agent, owner.session->id, owner.ordinal));
        }
    }
    return out;
}

} // namespace rede
