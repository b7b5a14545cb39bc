/*
 * Checks how tasks get their short ids, starting with the hash of agent, session, ordinal and
 * optional attempt, which is compared with Python's result. The rest covers StableIDAllocator,
 * which binds such a key to the first hashed id that is not taken and moves on to attempt 1, 2 and
 * so on after a collision. It can also be given earlier ids through restore, which binds a whole
 * list or nothing. Its two maps, key to id and id to key, must stay inverse through all of this,
 * also with several threads at work. The lease tests at the end cover when a session's bindings
 * are forgotten again.
 */
#include "kit/model/rede_task.hpp"
#include "kit/model/stable_id_allocator.hpp"

#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rede {
namespace {

using namespace std::string_literals;

// Expected ids computed with Python's hashlib:
//   s = session.replace("\0", "\ufffd"); t = agent + "\0" + s + "\0" + str(ordinal)
//   (+ "\0" + str(attempt) when given); agent + ":" + sha256(t.encode()).hexdigest()[:8]
TEST(HashedID, KnownVectors) {
    // An absent attempt is a case of its own: its hash input has no attempt part, so it gives a
    // different id from attempt 1.
    struct Row {
        Agent agent;
        std::string session;
        std::int64_t ordinal;
        std::optional<std::int64_t> attempt;
        std::string expected;
    };
    // The NUL session and the one spelled with U+FFFD share an expected id, because NUL is
    // replaced before hashing. The s suffix is needed there, since a plain literal would end at
    // the NUL. The other literal is split in two because a hex escape takes in as many hex digits
    // as follow, and "b" is one.
    for (const Row& row : {
             Row{Agent::codex, "a:b", 3, std::nullopt, "codex:06b43541"},
             Row{Agent::codex, "a:b", 3, 1, "codex:d35dc18a"},
             Row{Agent::codex, "a:b", 3, 2, "codex:d0059a6b"},
             Row{Agent::claude, "a:b", 3, std::nullopt, "claude:2a8dcd5b"},
             Row{Agent::cursor, "a:b", 3, std::nullopt, "cursor:6b480713"},
             Row{Agent::codex, "", 1, std::nullopt, "codex:77861507"},
             Row{Agent::codex, "a\0b"s, 1, std::nullopt, "codex:f3b57151"},
             Row{Agent::codex,
                 "a\xEF\xBF\xBD"
                 "b",
                 1, std::nullopt, "codex:f3b57151"},
             Row{Agent::claude, "会话-é", 12, std::nullopt, "claude:82fb3e33"},
             Row{Agent::codex, "019a-77f1", INT64_MAX, std::nullopt, "codex:8996b5c1"},
             Row{Agent::claude, "x", 1, INT64_MAX, "claude:e4fc09a5"},
         }) {
        EXPECT_EQ(RedeTask::hashedID(row.agent, row.session, row.ordinal, row.attempt), row.expected);
    }
}

TEST(HashedID, MatchesPythonOnRandomSessions) {
    // A fixed seed, so a mismatch can be reproduced.
    std::mt19937_64 random(20240501);
    std::ostringstream lines;
    std::vector<std::string> ours;
    for (int n = 0; n < 200; ++n) {
        const Agent agent = allAgents[random() % 3];
        // Random bytes from a pool that mixes NUL, ASCII, separators and multi-byte UTF-8.
        static const std::vector<std::string> pool{
            "\0"s, "a", "Z", "9", ":", "-", "/", "é", "会", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"};
        std::string session;
        // Appends 0 to 11 pieces, so the empty session turns up as well. Whole pieces are joined,
        // never single bytes of one, which keeps the result valid UTF-8 for Python's strict
        // decoding.
        for (auto length = random() % 12; length > 0; --length) session += pool[random() % pool.size()];
        // Ordinals and attempts start at 1, because hashedID throws for anything lower.
        const std::int64_t ordinal = 1 + static_cast<std::int64_t>(random() % 100000);
        std::optional<std::int64_t> attempt;
        if (random() % 2) attempt = 1 + static_cast<std::int64_t>(random() % 50);
        ours.push_back(RedeTask::hashedID(agent, session, ordinal, attempt));

        // The session travels as hex because the script splits its input at whitespace and the
        // session may contain NUL bytes.
        std::string hex;
        // Must be unsigned: a negative char would be sign-extended and print as eight digits, of
        // which the buffer holds two.
        for (unsigned char c : session) {
            char buffer[3];
            std::snprintf(buffer, sizeof buffer, "%02x", c);
            hex += buffer;
        }
        // "-" marks an empty session or a missing attempt, since an empty field would vanish in
        // split(). It cannot be mistaken for a session made of a hyphen, which is sent as 2d.
        lines << rawValue(agent) << ' ' << (hex.empty() ? "-" : hex) << ' ' << ordinal << ' '
              << (attempt ? std::to_string(*attempt) : "-") << '\n';
    }
    const std::string output = test::oracle::runPython(R"(
import hashlib, sys
for line in sys.stdin:
    agent, session, ordinal, attempt = line.split()
    s = bytes.fromhex("" if session == "-" else session).decode("utf-8").replace("\0", "\ufffd")
    text = agent + "\0" + s + "\0" + ordinal + ("" if attempt == "-" else "\0" + attempt)
    print(agent + ":" + hashlib.sha256(text.encode("utf-8")).hexdigest()[:8])
)",
                                                       lines.str());
    // The ids are read back in the order they were sent, one for each input line. The ASSERT ends
    // the test when the script printed fewer.
    std::istringstream theirs(output);
    for (const std::string& id : ours) {
        std::string expected;
        ASSERT_TRUE(theirs >> expected);
        EXPECT_EQ(id, expected);
    }
}

// Zero is refused for both. "No attempt" is expressed by leaving the argument out, not by passing
// 0.
TEST(HashedID, RejectsOrdinalOrAttemptBelowOne) {
    EXPECT_THROW(RedeTask::hashedID(Agent::codex, "s", 0), std::invalid_argument);
    EXPECT_THROW(RedeTask::hashedID(Agent::codex, "s", 1, 0), std::invalid_argument);
}

// The key is the agent, the length of the session in bytes, the session and the ordinal, joined by
// colons. "é" therefore counts as 2, and a session that contains colons itself is kept as it is.
TEST(StableIDAllocator, BindingKeyCountsBytesAndKeepsTheSessionUnchanged) {
    EXPECT_EQ(StableIDAllocator::bindingKey(Agent::codex, "a:b", 3), "codex:3:a:b:3");
    // Unlike in the hash, NUL is not replaced here, so two sessions that hash alike can still have
    // separate keys.
    EXPECT_EQ(StableIDAllocator::bindingKey(Agent::claude, "a\0b"s, 1), "claude:3:a\0b:1"s);
    EXPECT_EQ(StableIDAllocator::bindingKey(Agent::cursor, "é", 12), "cursor:2:é:12");
    EXPECT_EQ(StableIDAllocator::bindingKey(Agent::codex, "", 1), "codex:0::1");
}

// Counts calls and hashes every key to one of few ids, so collisions are the rule.
struct CollidingHash {
    // Held by shared_ptr so that copies of the functor count into the same number and the test can
    // read it from its own copy. It is atomic because several threads call the hash in the
    // concurrent test.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Session and ordinal are ignored, so the id depends on the agent and the attempt alone. The
    // first try for any codex key gives codex:00000000, attempt 1 gives codex:00000001, and so on.
    std::string operator()(Agent agent, std::string_view, std::int64_t, std::optional<std::int64_t> attempt) const {
        ++*calls;
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08llx", static_cast<unsigned long long>(attempt.value_or(0)));
        return std::string(rawValue(agent)) + ":" + digits;
    }
};

// Equal sizes plus an owner that points back for each binding mean that no two keys share an id
// and no owner is left over. A failed ASSERT in here returns from this helper only; the calling
// test goes on.
void expectInverse(const StableIDAllocator::Snapshot& snapshot) {
    ASSERT_EQ(snapshot.bindings.size(), snapshot.owners.size());
    for (const auto& [key, id] : snapshot.bindings) {
        const auto owner = snapshot.owners.find(id);
        ASSERT_NE(owner, snapshot.owners.end()) << id;
        EXPECT_EQ(owner->second, key);
    }
}

TEST(StableIDAllocator, SameKeyReturnsTheBoundIDWithoutHashing) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    const std::string first = allocator.id(Agent::codex, "s", 1);
    EXPECT_EQ(*hash.calls, 1);
    EXPECT_EQ(allocator.id(Agent::codex, "s", 1), first);
    // The count stays at 1, so the second call was answered from the stored binding.
    EXPECT_EQ(*hash.calls, 1);
}

TEST(StableIDAllocator, KeyBoundWhileHashingKeepsThatBinding) {
    // The candidate is hashed outside the lock; a restore of the same key
    // that lands meanwhile wins, and the candidate is dropped.
    StableIDAllocator* self = nullptr;
    // Records the result of the nested call, to prove that the restore took place and succeeded
    // and was not simply skipped.
    bool restored = false;
    // The hash itself calls back into the allocator, which places the restore exactly between the
    // lookup and the binding without needing a second thread. self can still be null here, as the
    // lambda first runs when id() is called below.
    StableIDAllocator allocator(
        [&](Agent agent, std::string_view session, std::int64_t ordinal, std::optional<std::int64_t>) {
            const std::vector<std::string> ids{"codex:0000beef"};
            restored = self->restore(agent, session, ids, std::vector<std::int64_t>{ordinal});
            return std::string("codex:00000000");
        });
    self = &allocator;
    EXPECT_EQ(allocator.id(Agent::codex, "s", 2), "codex:0000beef");
    EXPECT_TRUE(restored);
    const auto snapshot = allocator.snapshotForTesting();
    // The discarded candidate must not linger as an owned id, or a later key that hashes to it
    // would be turned away for nothing.
    EXPECT_EQ(snapshot.owners.count("codex:00000000"), 0u);
    EXPECT_EQ(snapshot.bindings.size(), 1u);
    expectInverse(snapshot);
}

// The same session and ordinal give different digits for each agent, not just another prefix. The
// ids equal the known vectors without an attempt, so that is what a default allocator tries first.
TEST(StableIDAllocator, AgentsAreHashed) {
    StableIDAllocator allocator;
    EXPECT_EQ(allocator.id(Agent::codex, "a:b", 3), "codex:06b43541");
    EXPECT_EQ(allocator.id(Agent::claude, "a:b", 3), "claude:2a8dcd5b");
}

// The first key takes 00000000. The second finds it taken and gets attempt 1, and the third finds
// both taken and gets attempt 2. Asking again for an earlier key returns its binding and does not
// walk the attempts anew.
TEST(StableIDAllocator, CollisionsTakeTheNextAttempt) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    EXPECT_EQ(allocator.id(Agent::codex, "one", 1), "codex:00000000");
    EXPECT_EQ(allocator.id(Agent::codex, "two", 1), "codex:00000001");
    EXPECT_EQ(allocator.id(Agent::codex, "one", 2), "codex:00000002");
    EXPECT_EQ(allocator.id(Agent::codex, "two", 1), "codex:00000001");
    EXPECT_EQ(allocator.id(Agent::codex, "one", 1), "codex:00000000");
    // The agent is part of the id, so another agent's ids do not collide with these.
    EXPECT_EQ(allocator.id(Agent::claude, "one", 1), "claude:00000000");
    expectInverse(allocator.snapshotForTesting());
}

// The two sessions share a hash but not a key, so they must not be treated as one. Whichever comes
// first gets the plain hash.
TEST(StableIDAllocator, NulSessionHashesLikeReplacementButKeepsItsOwnKey) {
    StableIDAllocator allocator;
    const std::string withNul = allocator.id(Agent::codex, "a\0b"s, 1);
    EXPECT_EQ(withNul, "codex:f3b57151");
    // Same hash, different binding key: the second session gets attempt 1.
    EXPECT_EQ(allocator.id(Agent::codex,
                           "a\xEF\xBF\xBD"
                           "b",
                           1),
              RedeTask::hashedID(Agent::codex,
                                 "a\xEF\xBF\xBD"
                                 "b",
                                 1, 1));
    EXPECT_EQ(allocator.id(Agent::codex, "a\0b"s, 1), withNul);
    const auto snapshot = allocator.snapshotForTesting();
    // The stored key holds the raw NUL, so the original session can be told from its replacement.
    EXPECT_EQ(snapshot.bindings.at("codex:3:a\0b:1"s), withNul);
}

TEST(StableIDAllocator, RestoreRefusesInconsistentListsAndBindsNothing) {
    const std::vector<std::string> ab{"codex:0000000a", "codex:0000000b"};
    const std::vector<std::string> aa{"codex:0000000a", "codex:0000000a"};
    const std::vector<std::int64_t> oneOne{1, 1}, zeroOne{0, 1}, three{1, 2, 3}, minus{-1, 2};
    // ids and ordinals refer to the vectors above without copying them, so those have to outlive
    // the rows.
    struct Row {
        const char* name;
        const std::vector<std::string>& ids;
        std::optional<std::span<const std::int64_t>> ordinals;
    };
    // The rows are wrong in themselves, whatever is bound already. That is why each gets an empty
    // allocator and must leave it empty.
    for (const Row& row : {
             Row{"repeated id", aa, std::nullopt},
             Row{"repeated ordinal", ab, oneOne},
             Row{"ordinal zero", ab, zeroOne},
             Row{"negative ordinal", ab, minus},
             Row{"more ordinals than ids", ab, three},
         }) {
        StableIDAllocator allocator;
        EXPECT_FALSE(allocator.restore(Agent::codex, "s", row.ids, row.ordinals)) << row.name;
        EXPECT_TRUE(allocator.snapshotForTesting().bindings.empty()) << row.name;
    }
}

TEST(StableIDAllocator, RestoreIsAllOrNothingAgainstExistingBindings) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    // The stub gives this key codex:00000000, which the list below then tries to claim.
    const std::string taken = allocator.id(Agent::codex, "other", 1); // codex:00000000

    // One id already belongs to another session's key: none of the list is bound.
    const std::vector<std::string> ids{"codex:0000abcd", taken};
    // The free id stands first in the list, so binding entry by entry until the conflict would
    // leave it behind. The next check looks for exactly that.
    EXPECT_FALSE(allocator.restore(Agent::codex, "mine", ids));
    EXPECT_EQ(allocator.snapshotForTesting().owners.count("codex:0000abcd"), 0u);

    // The key is already bound to a different id.
    const std::vector<std::string> rebinding{"codex:0000beef"};
    // Without ordinals the ids belong to ordinals 1, 2, 3 and so on, so this list asks for the key
    // that is bound above.
    EXPECT_FALSE(allocator.restore(Agent::codex, "other", rebinding));
    EXPECT_EQ(allocator.id(Agent::codex, "other", 1), taken);
    expectInverse(allocator.snapshotForTesting());

    // Only the first of three keys disagrees: the other two, and every id, stay unbound.
    const std::vector<std::string> mostlyNew{"codex:0000beef", "codex:0000cafe", "codex:0000f00d"};
    EXPECT_FALSE(allocator.restore(Agent::codex, "other", mostlyNew));
    const auto snapshot = allocator.snapshotForTesting();
    EXPECT_EQ(snapshot.bindings.size(), 1u);
    EXPECT_EQ(snapshot.owners.size(), 1u);
    expectInverse(snapshot);
}

TEST(StableIDAllocator, RestoreBindsOrdinalsAndIsRepeatable) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    // The second id is not one the stub would give for its first attempts, so getting it back
    // later proves that it came from the binding.
    const std::vector<std::string> ids{"codex:00000000", "codex:0000abcd"};
    EXPECT_TRUE(allocator.restore(Agent::codex, "s", ids));
    // Repeating a list that agrees with the bindings succeeds and changes nothing. An empty list
    // succeeds as well.
    EXPECT_TRUE(allocator.restore(Agent::codex, "s", ids));
    EXPECT_TRUE(allocator.restore(Agent::codex, "s", std::span<const std::string>{}));
    EXPECT_EQ(*hash.calls, 0);
    EXPECT_EQ(allocator.id(Agent::codex, "s", 2), "codex:0000abcd");
    EXPECT_EQ(allocator.id(Agent::codex, "s", 1), "codex:00000000");
    // Neither restoring nor looking up a restored key called the hash.
    EXPECT_EQ(*hash.calls, 0);

    // Restored ids are owned: a new key whose hash is one of them moves on.
    EXPECT_EQ(allocator.id(Agent::codex, "t", 1), "codex:00000001");

    // Explicit ordinals need not be sorted or contiguous: the position in the list pairs each id
    // with its ordinal, here 7 and then 3.
    const std::vector<std::string> explicitIDs{"claude:00000007", "claude:00000003"};
    const std::vector<std::int64_t> ordinals{7, 3};
    EXPECT_TRUE(allocator.restore(Agent::claude, "s", explicitIDs, ordinals));
    EXPECT_EQ(allocator.id(Agent::claude, "s", 3), "claude:00000003");
    // Two restored codex ids, the one allocated for "t" and two claude ids make five.
    EXPECT_EQ(allocator.snapshotForTesting().bindings.size(), 5u);
    expectInverse(allocator.snapshotForTesting());
}

TEST(StableIDAllocator, ConcurrentCallersAgreeAndKeepTheMapsInverse) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    constexpr int threads = 8;
    constexpr int keys = 240;
    // One list per thread, so the workers can append without a lock.
    std::vector<std::vector<std::string>> seen(threads);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w));
            for (int n = 0; n < keys; ++n) {
                // Every thread walks all keys in its own order. Restores of ids
                // from the same colliding range race with the allocations.
                const int slot = (n * 7 + w * 13) % keys;
                // About one step in eight also restores a random id from the range that the
                // colliding hash walks through. The ids an allocation expects to find free may
                // then be taken at any moment.
                if (random() % 8 == 0) {
                    char id[16];
                    std::snprintf(id, sizeof id, "codex:%08x", static_cast<unsigned>(random() % keys));
                    const std::vector<std::string> restored{id};
                    // The result is ignored on purpose: the id may already be owned or the key
                    // already bound, and a refusal is then the right answer.
                    allocator.restore(Agent::codex, "restored", restored, std::vector<std::int64_t>{slot + 1});
                }
                // The 240 slots map to six sessions of 40 ordinals: slot 85 is session-2, ordinal
                // 6.
                const std::string session = "session-" + std::to_string(slot / 40);
                const std::int64_t ordinal = slot % 40 + 1;
                seen[w].push_back(session + "#" + std::to_string(ordinal) + "=" +
                                  allocator.id(Agent::codex, session, ordinal));
            }
        });
    }
    for (auto& worker : workers) worker.join();

    // Each entry holds the key together with its id. If the threads agree, the eight lists
    // collapse into 240 distinct entries; a key with two different ids would add one more.
    std::set<std::string> agreed;
    for (const auto& lines : seen) agreed.insert(lines.begin(), lines.end());
    EXPECT_EQ(agreed.size(), static_cast<std::size_t>(keys)) << "two threads got different ids for one key";

    const auto snapshot = allocator.snapshotForTesting();
    expectInverse(snapshot);
    // Counts only the keys of the allocated sessions. Those bound for "restored" vary with the
    // timing and are left out.
    std::size_t allocated = 0;
    for (const auto& [key, id] : snapshot.bindings) allocated += key.find(":session-") != std::string::npos;
    EXPECT_EQ(allocated, static_cast<std::size_t>(keys));
}

TEST(StableIDAllocator, RacingRestoresOfOneSessionBindOneWholeList) {
    // Every thread restores its own ids for the same keys, half of them sharing
    // one id with a neighbour: exactly one list may win, and wholly.
    StableIDAllocator allocator;
    constexpr int threads = 8;
    std::vector<std::vector<std::string>> lists(threads);
    for (int w = 0; w < threads; ++w)
        for (int n = 0; n < 3; ++n) {
            char id[16];
            // Entry 0 is w / 2, so threads 2 and 3 both offer id 1. The other two entries are
            // unique to a thread: 100 + 3w + n gives 101 and 102 for thread 0, and 104 and 105 for
            // thread 1.
            std::snprintf(id, sizeof id, "codex:%08x", static_cast<unsigned>(n == 0 ? w / 2 : 100 + w * 3 + n));
            lists[w].push_back(id);
        }
    std::atomic<int> ready{0};
    // char and not bool: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring results would race.
    std::vector<char> won(threads, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            // Each worker waits until all have started, which makes the restores overlap instead
            // of running one after another.
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            won[w] = allocator.restore(Agent::codex, "s", lists[w]);
        });
    }
    for (auto& worker : workers) worker.join();

    // The lists want the same three keys and differ in at least two ids, so once one is bound the
    // others have to be refused.
    ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1);
    const int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
    const auto snapshot = allocator.snapshotForTesting();
    expectInverse(snapshot);
    ASSERT_EQ(snapshot.bindings.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(snapshot.bindings.at(StableIDAllocator::bindingKey(Agent::codex, "s", n + 1)), lists[winner][n]);
}

TEST(StableIDAllocator, LongRestoreBindsNothingWhenAnyOfItsIDsConflicts) {
    // Forty ids spread over many of the allocator's shards; each row breaks
    // (or keeps) the list in one place, and a failure must leave every shard
    // as it was.
    const std::string mine30 = "codex:0000beef";
    // The changes are applied to a generated list of 40 ids. An empty string stands for the id
    // owned by the other session, which is not known until the allocator has run.
    struct Row {
        const char* name;
        std::vector<std::pair<std::size_t, std::string>> changes; // index → id
        bool restores;
    };
    for (const Row& row : {
             Row{"agrees with what is bound", {{29, mine30}}, true},
             Row{"a key bound to another id", {{29, "codex:0000f00d"}}, false},
             Row{"an id owned by another session", {{29, mine30}, {5, ""}}, false},
             Row{"a bound id listed at another ordinal", {{10, mine30}}, false},
         }) {
        StableIDAllocator allocator;
        const std::string others = allocator.id(Agent::codex, "other", 2);
        // Binds ordinal 30 in advance. In the list that is index 29, which is where the agreeing
        // row repeats the id.
        ASSERT_TRUE(
            allocator.restore(Agent::codex, "mine", std::vector<std::string>{mine30}, std::vector<std::int64_t>{30}));
        std::vector<std::string> ids;
        for (int n = 1; n <= 40; ++n) {
            char id[16];
            // The product wraps modulo 2^32. As the multiplier is odd, different n give different
            // ids, and they lie far apart.
            std::snprintf(id, sizeof id, "codex:%08x", static_cast<unsigned>(n) * 2654435761u);
            ids.push_back(id);
        }
        for (const auto& [index, id] : row.changes) ids[index] = id.empty() ? others : id;
        // Taken after the set-up, so a refused restore is compared with the state just before it
        // and not with an empty allocator.
        const auto before = allocator.snapshotForTesting();

        EXPECT_EQ(allocator.restore(Agent::codex, "mine", ids), row.restores) << row.name;
        const auto after = allocator.snapshotForTesting();
        expectInverse(after);
        if (!row.restores) {
            EXPECT_EQ(after.bindings, before.bindings) << row.name;
            EXPECT_EQ(after.owners, before.owners) << row.name;
            continue;
        }
        // Forty ordinals of "mine" and the one key of the other session. Ordinal 30 was bound
        // before and is not counted twice.
        EXPECT_EQ(after.bindings.size(), 41u);
        for (int n = 1; n <= 40; ++n) EXPECT_EQ(allocator.id(Agent::codex, "mine", n), ids[n - 1]) << n;
    }
}

TEST(StableIDAllocator, FarAndLowOrdinalsKeepTheirBindings) {
    // Ordinals far past the others (a damaged checkpoint's) or below 1 (a
    // hash that takes them) are bound as any other, and stay bound while the
    // ordinals before them fill in.
    std::atomic<int> calls = 0;
    // The stub puts session and ordinal into the id and ignores the attempt. Its ids never collide
    // here, and an answer shows which ordinal was hashed.
    StableIDAllocator allocator(
        [&](Agent, std::string_view session, std::int64_t ordinal, std::optional<std::int64_t>) {
            ++calls;
            return std::string(session) + "#" + std::to_string(ordinal);
        });
    const std::vector<std::string> restored{"far", "farther"};
    // Storage that reserves room up to the largest ordinal could not hold this one, so such an
    // ordinal has to be kept some other way.
    constexpr std::int64_t farther = 1'000'000'000'000;
    ASSERT_TRUE(allocator.restore(Agent::codex, "s", restored, std::vector<std::int64_t>{100, farther}));
    EXPECT_EQ(allocator.id(Agent::codex, "s", 0), "s#0");
    EXPECT_EQ(allocator.id(Agent::codex, "s", -3), "s#-3");
    for (std::int64_t n = 1; n <= 101; ++n)
        EXPECT_EQ(allocator.id(Agent::codex, "s", n), n == 100 ? "far" : "s#" + std::to_string(n)) << n;
    EXPECT_EQ(allocator.id(Agent::codex, "s", 100), "far");
    EXPECT_EQ(allocator.id(Agent::codex, "s", farther), "farther");
    // Ordinals 0 and −3 and the hundred in 1 to 101 other than 100 were hashed. 100 and the far
    // one came from the restore.
    EXPECT_EQ(calls, 102);

    EXPECT_TRUE(allocator.restore(Agent::codex, "s", restored, std::vector<std::int64_t>{100, farther}));
    // "far" belongs to ordinal 100, and ordinal 101 has an id already, so this fails on both
    // sides.
    EXPECT_FALSE(allocator.restore(Agent::codex, "s", std::vector<std::string>{"far"}, std::vector<std::int64_t>{101}));
    EXPECT_FALSE(allocator.restore(Agent::codex, "s", std::vector<std::string>{"new"}, std::vector<std::int64_t>{-3}));
    const auto snapshot = allocator.snapshotForTesting();
    expectInverse(snapshot);
    // 101 ordinals from 1 to 101, then 0, −3 and the far one.
    EXPECT_EQ(snapshot.bindings.size(), 104u);
    EXPECT_EQ(snapshot.bindings.at(StableIDAllocator::bindingKey(Agent::codex, "s", 100)), "far");
    EXPECT_EQ(snapshot.owners.at("s#-3"), StableIDAllocator::bindingKey(Agent::codex, "s", -3));
}

TEST(StableIDAllocator, ConcurrentStartAgreesWithOneThread) {
    // Threads restore sessions, bind further ids, and make restores that fail
    // whatever the order, as observers do at start-up; every answer and the
    // final maps match running the same work on one thread.
    constexpr int threads = 6;
    constexpr int sessions = 30;
    // The sequence of calls made by one thread, with every answer recorded. The session names
    // start with the thread number, so threads never touch each other's keys and the answers
    // should not depend on their order.
    auto work = [](StableIDAllocator& allocator, int t) {
        std::vector<std::string> answers;
        for (int s = 0; s < sessions; ++s) {
            const std::string session = std::to_string(t) + "-" + std::to_string(s);
            // Mostly 1 to 9 ids, with one session of 70 so that a long list takes part as well.
            const int count = s == 7 ? 70 : 1 + s % 9;
            std::vector<std::string> ids;
            // Hashing with attempt 9 gives ids that the allocator would not try first, so
            // returning them shows that the restore was honoured.
            for (int n = 1; n <= count; ++n) ids.push_back(RedeTask::hashedID(Agent::claude, session, n, 9));
            answers.push_back(allocator.restore(Agent::claude, session, ids) ? "restored" : "refused");
            // Goes three ordinals past the restored ones, so that new ids are allocated in a
            // restored session as well.
            for (int n = 1; n <= count + 3; ++n) answers.push_back(allocator.id(Agent::claude, session, n));
            // A bound key with another id, and an id bound to another key.
            const std::vector<std::string> rebinding{answers.back()};
            answers.push_back(allocator.restore(Agent::claude, session, rebinding, std::vector<std::int64_t>{1})
                                  ? "restored"
                                  : "refused");
            // The first id is free and the second is owned by the original session. The refusal
            // must leave no trace of the "-late" session, which the comparison of the maps would
            // reveal.
            const std::vector<std::string> stealing{"claude:new-" + session, ids.back()};
            answers.push_back(allocator.restore(Agent::claude, session + "-late", stealing) ? "restored" : "refused");
        }
        return answers;
    };

    // The reference run: the same work, one thread number after the other, on an allocator of its
    // own.
    StableIDAllocator alone;
    std::vector<std::vector<std::string>> expected;
    for (int t = 0; t < threads; ++t) expected.push_back(work(alone, t));

    StableIDAllocator shared;
    std::vector<std::vector<std::string>> answers(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            answers[t] = work(shared, t);
        });
    }
    for (auto& worker : workers) worker.join();

    for (int t = 0; t < threads; ++t) EXPECT_EQ(answers[t], expected[t]) << "thread " << t;
    const auto wanted = alone.snapshotForTesting();
    const auto got = shared.snapshotForTesting();
    EXPECT_EQ(got.bindings, wanted.bindings);
    EXPECT_EQ(got.owners, wanted.owners);
    expectInverse(got);
}

TEST(StableIDAllocator, SharedIsOneInstanceForAllThreads) {
    StableIDAllocator* fromThreads[4] = {};
    std::vector<std::thread> workers;
    // Each lambda holds a reference to its own array element, so the threads write to different
    // places.
    for (auto& slot : fromThreads) workers.emplace_back([&slot] { slot = &StableIDAllocator::shared(); });
    for (auto& worker : workers) worker.join();
    for (StableIDAllocator* instance : fromThreads) EXPECT_EQ(instance, &StableIDAllocator::shared());

    // The shared instance lives as long as the process and this binding is made without a lease,
    // so the session name must not be used by another test.
    const std::string session = "shared-allocator-test";
    EXPECT_EQ(StableIDAllocator::shared().id(Agent::cursor, session, 1), RedeTask::hashedID(Agent::cursor, session, 1));
}

TEST(StableIDAllocatorLease, TheLastLeaseForgetsIDsTheHashGivesAgain) {
    StableIDAllocator allocator;
    // The slot count of an unused allocator, to show at the end that the room is given back and
    // not just the entries.
    const auto empty = allocator.censusForTesting();
    std::string first;
    {
        StableIDAllocator::Lease lease;
        first = allocator.id(Agent::codex, "s", 1, &lease);
        allocator.id(Agent::codex, "s", 2, &lease);
        // A copy is a holder in its own right, so resetting the original does not release the
        // session.
        StableIDAllocator::Lease copy = lease;
        lease.reset();
        EXPECT_EQ(allocator.censusForTesting().ids, 2u); // the copy still holds the session

        // A lease moved to another session lets go of the first one.
        allocator.id(Agent::codex, "t", 1, &copy);
        EXPECT_EQ(allocator.censusForTesting().sessions, 1u);
        EXPECT_EQ(allocator.censusForTesting().ids, 1u);
        expectInverse(allocator.snapshotForTesting());
    }
    const auto after = allocator.censusForTesting();
    EXPECT_EQ(after.sessions, 0u);
    EXPECT_EQ(after.ids, 0u);
    EXPECT_EQ(after.slots, empty.slots);
    // Forgetting costs nothing here: the id is the plain hash of its key, so hashing again yields
    // the same one.
    EXPECT_EQ(allocator.id(Agent::codex, "s", 1), first);

    // Bound without a lease: kept, as before leases existed.
    EXPECT_EQ(allocator.censusForTesting().ids, 1u);
}

TEST(StableIDAllocatorLease, ASessionThatCollidedKeepsItsIDsAfterItsLastLease) {
    CollidingHash hash;
    StableIDAllocator allocator(hash);
    // Held by pointer so that the test decides when each lease ends.
    auto one = std::make_unique<StableIDAllocator::Lease>();
    auto two = std::make_unique<StableIDAllocator::Lease>();
    EXPECT_EQ(allocator.id(Agent::codex, "one", 1, one.get()), "codex:00000000");
    EXPECT_EQ(allocator.id(Agent::codex, "two", 1, two.get()), "codex:00000001");
    two.reset();
    one.reset();
    // Only "two" remains. Its id came from attempt 1, and if it were forgotten and came back first
    // it would get 00000000 instead. "one" had the plain hash and could be dropped.
    EXPECT_EQ(allocator.censusForTesting().sessions, 1u);
    EXPECT_EQ(allocator.censusForTesting().kept, 1u);
    // Back in either order, each gets what it had.
    EXPECT_EQ(allocator.id(Agent::codex, "two", 1), "codex:00000001");
    EXPECT_EQ(allocator.id(Agent::codex, "one", 1), "codex:00000000");
    expectInverse(allocator.snapshotForTesting());

    // A forgotten id is free for the next key that hashes to it.
    StableIDAllocator fresh(hash);
    StableIDAllocator::Lease lease;
    EXPECT_EQ(fresh.id(Agent::codex, "one", 1, &lease), "codex:00000000");
    lease.reset();
    EXPECT_EQ(fresh.id(Agent::codex, "three", 1), "codex:00000000");
    EXPECT_EQ(fresh.censusForTesting().kept, 0u);
}

TEST(StableIDAllocatorLease, RestoredIDsAreForgottenOnlyWhenTheHashGivesThemAgain) {
    // kept is the number of sessions expected to survive the last lease: 0 if all ids equal the
    // plain hash, 1 if any differs.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::size_t kept;
    };
    const std::vector<Case> cases{
        {"plain", {RedeTask::hashedID(Agent::claude, "s", 1), RedeTask::hashedID(Agent::claude, "s", 2)}, 0},
        {"an earlier collision", {RedeTask::hashedID(Agent::claude, "s", 1), "claude:deadbeef"}, 1},
    };
    for (const auto& c : cases) {
        StableIDAllocator allocator;
        {
            StableIDAllocator::Lease lease;
            ASSERT_TRUE(allocator.restore(Agent::claude, "s", c.ids, std::nullopt, &lease)) << c.name;
            EXPECT_TRUE(lease.held()) << c.name;
        }
        // The lease went out of scope with the block above, so this sees the state after the
        // release.
        EXPECT_EQ(allocator.censusForTesting().sessions, c.kept) << c.name;
        // Both cases return the old id by different routes: the first hashes it anew, the second
        // still has the binding, as hashing could not give "claude:deadbeef".
        EXPECT_EQ(allocator.id(Agent::claude, "s", 2), c.ids[1]) << c.name;
    }
    // An empty restore holds nothing.
    StableIDAllocator allocator;
    StableIDAllocator::Lease lease;
    EXPECT_TRUE(allocator.restore(Agent::claude, "s", {}, std::nullopt, &lease));
    // With nothing bound there is no session to hold, so the lease stays empty although the call
    // succeeds.
    EXPECT_FALSE(lease.held());
}

TEST(StableIDAllocatorLease, ChurnKeepsLiveIDsAndGivesBackEveryEntry) {
    // Sessions come and go in random order, as logs do over months: the
    // ids of every live session stay put, the maps stay inverse, and
    // nothing is left once all are gone, not even room in the tables.
    StableIDAllocator allocator;
    const auto empty = allocator.censusForTesting();
    std::mt19937 random(7);
    // Destroying an entry destroys its lease, so erasing it from the map is what ends the session.
    struct Live {
        std::unique_ptr<StableIDAllocator::Lease> lease;
        std::vector<std::string> ids;
    };
    std::map<std::string, Live> live;
    std::size_t peakSlots = 0;
    for (int step = 0; step < 30'000; ++step) {
        // Sessions open in 60 of 100 steps in the first half and 35 in the second, so the tables
        // first grow and then shrink. An empty map forces an opening, which also keeps the modulo
        // below from dividing by zero.
        const bool open = live.empty() || random() % 100 < (step < 15'000 ? 60u : 35u);
        if (open) {
            const std::string session = "session-" + std::to_string(step);
            Live entry{std::make_unique<StableIDAllocator::Lease>(), {}};
            const int count = 1 + static_cast<int>(random() % 5);
            for (int n = 1; n <= count; ++n)
                entry.ids.push_back(allocator.id(Agent::codex, session, n, entry.lease.get()));
            live.emplace(session, std::move(entry));
        } else {
            auto victim = live.begin();
            std::advance(victim, static_cast<long>(random() % live.size()));
            live.erase(victim);
        }
        peakSlots = std::max(peakSlots, allocator.censusForTesting().slots);
        // The full check walks every live session and copies the maps, so it runs only once in
        // 5,000 steps.
        if (step % 5'000 == 4'999) {
            for (const auto& [session, entry] : live) {
                // These lookups pass no lease. The zero counts at the end show that asking for a
                // bound id this way does not pin the session.
                for (std::size_t n = 0; n < entry.ids.size(); ++n)
                    ASSERT_EQ(allocator.id(Agent::codex, session, static_cast<std::int64_t>(n) + 1), entry.ids[n]);
            }
            EXPECT_EQ(allocator.censusForTesting().sessions, live.size());
            expectInverse(allocator.snapshotForTesting());
        }
    }
    // Makes the last check meaningful: had the slots never grown, their return to the starting
    // count would prove nothing.
    EXPECT_GT(peakSlots, empty.slots);
    live.clear();
    const auto after = allocator.censusForTesting();
    EXPECT_EQ(after.sessions, 0u);
    EXPECT_EQ(after.ids, 0u);
    EXPECT_EQ(after.slots, empty.slots);
}

TEST(StableIDAllocatorLease, ThreadsTakingAndDroppingLeasesOnSharedSessionsAgree) {
    // Every thread holds and lets go of the same few sessions over and over,
    // so last releases race with new leases and with lookups.
    StableIDAllocator allocator;
    constexpr int threads = 4;
    // Workers count mismatches here, and the test judges the total once they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < 4'000; ++round) {
                // Eight sessions for four threads, so they often hold the same one at the same
                // time.
                const std::string session = "shared-" + std::to_string(random() % 8);
                StableIDAllocator::Lease lease;
                for (int n = 1; n <= 3; ++n) {
                    // The answer must be the plain hash whether the session is held elsewhere, was
                    // just forgotten or is being released at this moment.
                    if (allocator.id(Agent::cursor, session, n, &lease) !=
                        RedeTask::hashedID(Agent::cursor, session, n))
                        ++wrong;
                }
                // Two leases on one session end together at the close of the round, so releases
                // that are not the last one are exercised too.
                StableIDAllocator::Lease copy = lease;
                if (round % 3 == 0) {
                    const std::vector<std::string> ids{RedeTask::hashedID(Agent::cursor, session, 1)};
                    // Has to succeed, because the copy still holds the session and the id offered
                    // is the one already bound.
                    if (!allocator.restore(Agent::cursor, session, ids, std::nullopt, &copy)) ++wrong;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto after = allocator.censusForTesting();
    // With all leases gone nothing may remain; a release lost in a race would leave a session
    // behind.
    EXPECT_EQ(after.sessions, 0u);
    EXPECT_EQ(after.ids, 0u);
}

} // namespace
} // namespace rede
