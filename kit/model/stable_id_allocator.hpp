#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/platform/adaptive_mutex.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Hands out stable task ids per (agent, session, ordinal), resolves hash
// collisions between different prompts and re-binds restored ids. The one
// object shared between threads: every operation holds the locks of all the
// shards it reads or writes, so each looks as if it ran alone.
//
// A session's bindings stay while a Lease holds it. Once the last lease goes,
// bindings the plain hash gives again are forgotten; a session that needed a
// collision attempt, or restored ids the plain hash does not give, is kept
// for good, so that its ids do not change when it comes back after the key
// it collided with. A session no lease ever held is never forgotten.
class StableIDAllocator final {
    struct Session;

public:
    using HashFunction = std::function<std::string(Agent, std::string_view sessionID, std::int64_t ordinal,
                                                   std::optional<std::int64_t> attempt)>;

    StableIDAllocator(); // hashes with RedeTask::hashedID
    explicit StableIDAllocator(HashFunction hashID);
    StableIDAllocator(const StableIDAllocator&) = delete;
    StableIDAllocator& operator=(const StableIDAllocator&) = delete;

    // The process-wide instance.
    static StableIDAllocator& shared();

    // Holds one session's bindings. Copying holds it once more; a lease
    // moved to another session lets go of the one it held. It must not
    // outlive its allocator.
    class Lease {
    public:
        Lease() = default;
        Lease(const Lease& other);
        Lease& operator=(const Lease& other);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { reset(); }

        bool held() const { return session_ != nullptr; }
        void reset();

    private:
        friend class StableIDAllocator;
        StableIDAllocator* allocator_ = nullptr;
        Session* session_ = nullptr;
    };

    // The id bound to (agent, session, ordinal), binding a fresh one on first
    // use. With a lease, the lease holds the session on return.
    std::string id(Agent agent, std::string_view sessionID, std::int64_t ordinal, Lease* lease = nullptr);

    // Binds each id to its ordinal (1, 2, … in list order when `ordinals` is
    // absent), all or nothing. False when the lists are inconsistent or any
    // id or key is already bound otherwise. With a lease and at least one id,
    // the lease holds the session after a success.
    bool restore(Agent agent, std::string_view sessionID, std::span<const std::string> ids,
                 std::optional<std::span<const std::int64_t>> ordinals = std::nullopt, Lease* lease = nullptr);

    // agent ":" UTF-8 byte count of the session id ":" session id ":" ordinal.
    static std::string bindingKey(Agent agent, std::string_view sessionID, std::int64_t ordinal);

    // A consistent copy of both maps, for checks.
    struct Snapshot {
        std::map<std::string, std::string> bindings; // binding key → id
        std::map<std::string, std::string> owners;   // id → binding key
    };
    Snapshot snapshotForTesting() const;

    // What the allocator holds, for checks and measurements.
    struct Census {
        std::size_t sessions = 0;
        std::size_t ids = 0;
        std::size_t kept = 0;  // sessions kept for good
        std::size_t slots = 0; // table slots, used or not
    };
    Census censusForTesting() const;

private:
    // Everything bound for one (agent, session). Lives until it is forgotten,
    // which erases its owners in the same locked step, so owners may point at it.
    struct Session {
        Session(Agent sessionAgent, std::string_view sessionID, std::uint64_t sessionHash)
            : agent(sessionAgent), id(sessionID), hash(sessionHash) {}
        const Agent agent;
        const std::string id;
        const std::uint64_t hash;
        std::vector<std::optional<std::string>> dense; // ordinal n at n - 1
        std::map<std::int64_t, std::string> sparse;    // ordinals below 1 or far past the others
        std::size_t holders = 0;                       // leases
        bool kept = false;                             // a binding needed a collision attempt
        bool restored = false;                         // a binding came from a restore, unchecked
        std::uint64_t changes = 0;                     // bindings made so far

        const std::string* find(std::int64_t ordinal) const;
        void bind(std::int64_t ordinal, std::string taskID);
        template <class Visit>
        void forEach(Visit visit) const;
    };

    // Linear probing over a power-of-two array, never smaller than it starts.
    template <class Slot>
    class FlatTable {
    public:
        explicit FlatTable(std::size_t capacity) : slots_(capacity), smallest_(capacity) {}
        // The slot that `matches`, or the empty one where it belongs.
        template <class Matches>
        Slot& find(std::uint64_t hash, Matches matches) {
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
                if (slots_[i].empty() || matches(slots_[i])) return slots_[i];
            }
        }
        // After an empty slot from find() was filled: may move every slot.
        void filled();
        // Empties a used slot from find(): may move every slot.
        void erase(Slot& slot);
        const std::vector<Slot>& slots() const { return slots_; }
        std::size_t size() const { return size_; }

    private:
        void rehash(std::size_t capacity);

        std::vector<Slot> slots_;
        std::size_t size_ = 0;
        std::size_t smallest_;
    };

    struct SessionSlot {
        std::uint64_t sessionHash = 0;
        std::unique_ptr<Session> session;
        bool empty() const { return !session; }
        std::uint64_t hash() const { return sessionHash; }
    };
    // id → the binding that owns it, in the shard of the id's hash.
    struct OwnerSlot {
        std::string id;
        Session* session = nullptr;
        std::int64_t ordinal = 0;
        bool empty() const { return session == nullptr; }
        std::uint64_t hash() const;
    };

    // A session's bindings live in the shard of its hash, an owner in the
    // shard of its id's hash: threads working on different sessions rarely
    // meet, and a restore takes one session shard and few owner shards.
    static constexpr unsigned shardBits = 8;
    static constexpr std::size_t shardCount = std::size_t{1} << shardBits;
    // Sized for some 2,800 sessions and 11,000 ids, a large start, before any
    // table grows: growing moves a shard's entries while it is locked. The
    // tables are the lock's, unmarked: an operation holds a set of shards
    // chosen at run time (Locks), which the thread-safety analysis cannot name.
    struct alignas(64) Shard {
        mutable AdaptiveMutex lock;
        FlatTable<SessionSlot> sessions{4'096 / shardCount};
        FlatTable<OwnerSlot> owners{16'384 / shardCount};
    };
    using Shards = std::array<Shard, shardCount>;

    // The shards one operation locks.
    class ShardSet {
    public:
        static ShardSet all();
        void add(unsigned shard) { words_[shard / 64] |= std::uint64_t{1} << (shard % 64); }
        bool isAll() const;
        // The shards in ascending order; returns how many.
        std::size_t list(std::array<std::uint16_t, shardCount>& out) const;

    private:
        std::array<std::uint64_t, shardCount / 64> words_{};
    };
    class Locks;

    static std::uint64_t hashSession(Agent agent, std::string_view sessionID);
    static std::uint64_t hashText(std::string_view text);
    static unsigned shardOf(std::uint64_t hash) { return static_cast<unsigned>(hash >> (64 - shardBits)); }

    Session* findSession(Shard& shard, std::uint64_t hash, Agent agent, std::string_view sessionID);
    Session& addSession(Shard& shard, std::uint64_t hash, Agent agent, std::string_view sessionID,
                        std::unique_ptr<Session>& fresh);
    OwnerSlot& findOwner(std::uint64_t hash, std::string_view id);
    void bind(Session& session, std::int64_t ordinal, std::string id, std::uint64_t idHash);
    // Under the session's shard lock: makes `lease`, when given, hold
    // `session`; what it held before is handed back, to be let go once the
    // locks are.
    Lease hold(Lease* lease, Session& session);
    void retain(Session& session);
    // Lets go of one hold; forgets the session when that was the last one
    // and the plain hash gives all its ids again.
    void release(Session& session);
    // Under every lock the session's ids live in.
    void forget(Shard& home, Session& session);

    Shards shards_;
    const HashFunction hashID_;
};

} // namespace rede
