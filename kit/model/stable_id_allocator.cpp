#include "kit/model/stable_id_allocator.hpp"

#include "kit/platform/mutex.hpp"

#include <algorithm>
#include <bit>
#include <utility>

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
    // The analysis cannot name a set of locks chosen at run time.
    Locks(const Shards& shards, const ShardSet& set) REDE_NO_THREAD_SAFETY_ANALYSIS : shards_(shards),
                                                                                      count_(set.list(order_)) {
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
    ~Locks() REDE_NO_THREAD_SAFETY_ANALYSIS {
        for (std::size_t i = 0; i < count_; ++i) lock(i).unlock();
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;

private:
    AdaptiveMutex& lock(std::size_t i) const { return shards_[order_[i]].lock; }

    // Shards are held for a fraction of a microsecond: a waiter that sleeps
    // costs the one that wakes it a system call, more than the wait.
    static void lockSoon(AdaptiveMutex& lock) REDE_NO_THREAD_SAFETY_ANALYSIS {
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

void StableIDAllocator::Session::bind(std::int64_t ordinal, std::string taskID) {
    ++changes;
    if (ordinal < 1 || static_cast<std::uint64_t>(ordinal) > dense.size() + denseGap) {
        sparse.emplace(ordinal, std::move(taskID));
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
    dense[n - 1] = std::move(taskID);
}

template <class Visit>
void StableIDAllocator::Session::forEach(Visit visit) const {
    for (std::size_t i = 0; i < dense.size(); ++i)
        if (dense[i]) visit(static_cast<std::int64_t>(i) + 1, *dense[i]);
    for (const auto& [ordinal, taskID] : sparse) visit(ordinal, taskID);
}

template <class Slot>
void StableIDAllocator::FlatTable<Slot>::filled() {
    // Linear probing slows down fast beyond 70% full.
    if (++size_ * 10 <= slots_.size() * 7) return;
    rehash(slots_.size() * 2);
}

template <class Slot>
void StableIDAllocator::FlatTable<Slot>::erase(Slot& slot) {
    // Backward shift: every later slot of the run that may sit in the hole
    // moves into it, so lookups never meet a gap inside a run.
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(&slot - slots_.data());
    slots_[hole] = Slot{};
    for (std::size_t next = (hole + 1) & mask; !slots_[next].empty(); next = (next + 1) & mask) {
        const std::size_t home = slots_[next].hash() & mask;
        // Whether `home` lies cyclically in (hole, next]: then it stays.
        const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (stays) continue;
        slots_[hole] = std::move(slots_[next]);
        slots_[next] = Slot{};
        hole = next;
    }
    // Shrunk below a fifth full, to two fifths: a table that once grew
    // gives its room back, and erasing and filling around one size does
    // not rehash every time.
    if (--size_ * 10 < slots_.size() * 2 && slots_.size() > smallest_) rehash(slots_.size() / 2);
}

template <class Slot>
void StableIDAllocator::FlatTable<Slot>::rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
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
                                                          std::string_view sessionID, std::unique_ptr<Session>& fresh) {
    SessionSlot& slot = shard.sessions.find(hash, [](const SessionSlot&) { return false; });
    slot.sessionHash = hash;
    slot.session = fresh ? std::move(fresh) : std::make_unique<Session>(agent, sessionID, hash);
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

std::string StableIDAllocator::id(Agent agent, std::string_view sessionID, std::int64_t ordinal, Lease* lease) {
    // Declared first, so that a session a lease let go of is released after
    // every lock below.
    Lease previous;
    const std::uint64_t sessionHash = hashSession(agent, sessionID);
    Shard& home = shards_[shardOf(sessionHash)];
    bool known = false;
    {
        MutexLock guard(home.lock);
        if (Session* session = findSession(home, sessionHash, agent, sessionID)) {
            if (const std::string* bound = session->find(ordinal)) {
                previous = hold(lease, *session);
                return *bound;
            }
            known = true;
        }
    }
    // The first candidate, and a new session, are made outside the locks, so
    // that threads binding fresh ids hash side by side; a bound key is not
    // hashed again. An unused session goes after the locks.
    std::unique_ptr<Session> fresh = known ? nullptr : std::make_unique<Session>(agent, sessionID, sessionHash);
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
            if (const std::string* bound = session->find(ordinal)) {
                previous = hold(lease, *session);
                return *bound;
            }
        }
        // An owner is only bound or forgotten with its key, under both
        // their locks: an owned candidate belongs to another key.
        if (findOwner(candidateHash, candidate).empty()) {
            if (session == nullptr) session = &addSession(home, sessionHash, agent, sessionID, fresh);
            bind(*session, ordinal, candidate, candidateHash);
            previous = hold(lease, *session);
            return candidate;
        }
    }

    // A collision, rare enough to take every shard while the next attempts
    // are hashed and looked up.
    Locks locks(shards_, ShardSet::all());
    Session* session = findSession(home, sessionHash, agent, sessionID);
    if (session != nullptr) {
        if (const std::string* bound = session->find(ordinal)) {
            previous = hold(lease, *session);
            return *bound;
        }
    }
    std::int64_t attempt = 0;
    while (!findOwner(candidateHash, candidate).empty()) {
        candidate = hashID_(agent, sessionID, ordinal, ++attempt);
        candidateHash = hashText(candidate);
    }
    if (session == nullptr) session = &addSession(home, sessionHash, agent, sessionID, fresh);
    bind(*session, ordinal, candidate, candidateHash);
    // Its ids no longer follow from the hash alone.
    if (attempt > 0) session->kept = true;
    previous = hold(lease, *session);
    return candidate;
}

bool StableIDAllocator::restore(Agent agent, std::string_view sessionID, std::span<const std::string> ids,
                                std::optional<std::span<const std::int64_t>> ordinals, Lease* lease) {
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
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : *a.id < *b.id; });
    const auto sameID = [](const Entry& a, const Entry& b) { return a.hash == b.hash && *a.id == *b.id; };
    if (std::adjacent_find(entries.begin(), entries.end(), sameID) != entries.end()) return false;

    const std::uint64_t sessionHash = hashSession(agent, sessionID);
    Shard& home = shards_[shardOf(sessionHash)];
    ShardSet shards;
    shards.add(shardOf(sessionHash));
    for (const Entry& entry : entries) shards.add(shardOf(entry.hash));
    // Most restores bring a session not seen yet; an unused one goes after the locks.
    auto fresh = std::make_unique<Session>(agent, sessionID, sessionHash);
    fresh->dense.reserve(std::min(ids.size(), denseGap));

    // Everything is checked before anything is bound, under every lock
    // involved, so a failure leaves nothing behind. Declared first, a
    // session the lease let go of is released after the locks.
    Lease previous;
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
        if (entry.bound) continue;
        bind(*session, entry.ordinal, *entry.id, entry.hash);
        // Written by an earlier run, possibly after a collision: checked
        // against the hash before the session may be forgotten.
        session->restored = true;
    }
    previous = hold(lease, *session);
    return true;
}

StableIDAllocator::Lease::Lease(const Lease& other) : allocator_(other.allocator_), session_(other.session_) {
    if (session_ != nullptr) allocator_->retain(*session_);
}

StableIDAllocator::Lease& StableIDAllocator::Lease::operator=(const Lease& other) {
    if (this != &other) *this = Lease(other);
    return *this;
}

StableIDAllocator::Lease::Lease(Lease&& other) noexcept
    : allocator_(std::exchange(other.allocator_, nullptr)), session_(std::exchange(other.session_, nullptr)) {}

StableIDAllocator::Lease& StableIDAllocator::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        allocator_ = std::exchange(other.allocator_, nullptr);
        session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
}

void StableIDAllocator::Lease::reset() {
    if (session_ == nullptr) return;
    Session* session = std::exchange(session_, nullptr);
    std::exchange(allocator_, nullptr)->release(*session);
}

StableIDAllocator::Lease StableIDAllocator::hold(Lease* lease, Session& session) {
    if (lease == nullptr || lease->session_ == &session) return {};
    Lease previous = std::move(*lease);
    ++session.holders;
    lease->allocator_ = this;
    lease->session_ = &session;
    return previous;
}

void StableIDAllocator::retain(Session& session) {
    MutexLock guard(shards_[shardOf(session.hash)].lock);
    ++session.holders;
}

void StableIDAllocator::release(Session& held) {
    const std::uint64_t sessionHash = held.hash;
    const Agent agent = held.agent;
    Shard& home = shards_[shardOf(sessionHash)];
    std::string sessionID;
    bool first = true;
    for (;;) {
        // What forgetting needs, under the session's own lock; once that is
        // let go the session may be held, bound or forgotten by others, so
        // it is found again by its key.
        ShardSet shards;
        shards.add(shardOf(sessionHash));
        std::vector<std::pair<std::int64_t, std::string>> restored;
        std::uint64_t changes = 0;
        {
            MutexLock guard(home.lock);
            Session* session = &held;
            if (first) {
                first = false;
                if (--held.holders > 0 || held.kept) return;
                sessionID = held.id;
            } else {
                session = findSession(home, sessionHash, agent, sessionID);
                if (session == nullptr || session->holders > 0 || session->kept) return;
            }
            changes = session->changes;
            session->forEach([&](std::int64_t ordinal, const std::string& id) {
                shards.add(shardOf(hashText(id)));
                if (session->restored) restored.emplace_back(ordinal, id);
            });
        }
        // Like every hashing, outside the locks.
        const bool plain = std::all_of(restored.begin(), restored.end(), [&](const auto& binding) {
            return hashID_(agent, sessionID, binding.first, std::nullopt) == binding.second;
        });
        Locks locks(shards_, shards);
        Session* session = findSession(home, sessionHash, agent, sessionID);
        if (session == nullptr || session->holders > 0 || session->kept) return;
        // Bound to meanwhile: its ids may lie in other shards.
        if (session->changes != changes) continue;
        if (!plain) {
            session->kept = true;
            return;
        }
        forget(home, *session);
        return;
    }
}

void StableIDAllocator::forget(Shard& home, Session& session) {
    session.forEach([&](std::int64_t, const std::string& id) {
        const std::uint64_t hash = hashText(id);
        Shard& shard = shards_[shardOf(hash)];
        OwnerSlot& owner = shard.owners.find(hash, [&](const OwnerSlot& slot) { return slot.id == id; });
        if (!owner.empty() && owner.session == &session) shard.owners.erase(owner);
    });
    SessionSlot& slot = home.sessions.find(
        session.hash, [&](const SessionSlot& candidate) { return candidate.session.get() == &session; });
    home.sessions.erase(slot);
}

StableIDAllocator::Census StableIDAllocator::censusForTesting() const {
    Locks locks(shards_, ShardSet::all());
    Census out;
    for (const Shard& shard : shards_) {
        out.sessions += shard.sessions.size();
        out.ids += shard.owners.size();
        out.slots += shard.sessions.slots().size() + shard.owners.slots().size();
        for (const SessionSlot& slot : shard.sessions.slots()) {
            if (!slot.empty() && slot.session->kept) ++out.kept;
        }
    }
    return out;
}

StableIDAllocator::Snapshot StableIDAllocator::snapshotForTesting() const {
    Locks locks(shards_, ShardSet::all());
    Snapshot out;
    for (const Shard& shard : shards_) {
        for (const SessionSlot& slot : shard.sessions.slots()) {
            if (slot.empty()) continue;
            const Session& session = *slot.session;
            session.forEach([&](std::int64_t ordinal, const std::string& id) {
                out.bindings.emplace(bindingKey(session.agent, session.id, ordinal), id);
            });
        }
        for (const OwnerSlot& owner : shard.owners.slots()) {
            if (!owner.empty())
                out.owners.emplace(owner.id, bindingKey(owner.session->agent, owner.session->id, owner.ordinal));
        }
    }
    return out;
}

} // namespace rede
