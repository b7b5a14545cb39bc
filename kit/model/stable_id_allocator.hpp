#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/platform/adaptive_mutex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rede {

// Hands out stable task ids per (agent, session, ordinal), resolves hash
// collisions between different prompts and re-binds restored ids. The one
// object shared between threads: each operation holds the lock for all it does with the maps.
class StableIDAllocator final {
public:
    using HashFunction =
        std::function<std::string(Agent, std::string_view sessionID, std::int64_t ordinal,
                                  std::optional<std::int64_t> attempt)>;

    // Ids the maps hold before they first grow: some 2,000 sessions' worth
    // (about 128 KiB of buckets each).
    static constexpr std::size_t reservedIDs = 16'384;

    StableIDAllocator(); // hashes with RedeTask::hashedID
    explicit StableIDAllocator(HashFunction hashID);
    StableIDAllocator(const StableIDAllocator&) = delete;
    StableIDAllocator& operator=(const StableIDAllocator&) = delete;

    // The process-wide instance.
    static StableIDAllocator& shared();

    // The id bound to (agent, session, ordinal), binding a fresh one on first use.
    std::string id(Agent agent, std::string_view sessionID, std::int64_t ordinal);

    // Binds each id to its ordinal (1, 2, … in list order when `ordinals` is
    // absent), all or nothing. False when the lists are inconsistent or any
    // id or key is already bound otherwise.
    bool restore(Agent agent, std::string_view sessionID, std::span<const std::string> ids,
                 std::optional<std::span<const std::int64_t>> ordinals = std::nullopt);

    // agent ":" UTF-8 byte count of the session id ":" session id ":" ordinal.
    static std::string bindingKey(Agent agent, std::string_view sessionID, std::int64_t ordinal);

    // A consistent copy of both maps, for checks.
    struct Snapshot {
        std::map<std::string, std::string> bindings; // binding key → id
        std::map<std::string, std::string> owners;   // id → binding key
    };
    Snapshot snapshot() const;

private:
    // A map key with its hash, computed before the lock is taken: the locked
    // part then only walks buckets and compares.
    struct HashedText {
        std::string text;
        std::size_t hash;
        explicit HashedText(std::string value);
        friend bool operator==(const HashedText& a, const HashedText& b) {
            return a.hash == b.hash && a.text == b.text;
        }
    };
    struct StoredHash {
        std::size_t operator()(const HashedText& key) const noexcept { return key.hash; }
    };
    using Map = std::unordered_map<HashedText, std::string, StoredHash>;

    mutable AdaptiveMutex lock_;
    Map bindings_; // binding key → id
    Map owners_;   // id → binding key
    const HashFunction hashID_;
};

} // namespace rede
