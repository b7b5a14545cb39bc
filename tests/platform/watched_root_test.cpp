/*
 * Checks that a watched path is split into levels, and that a name leads on only from the level
 * just above it.
 */
#include "kit/platform/watched_root.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(WatchedRoot, OnlyTheNextComponentOfEachLevelLeadsToTheRoot) {
    const WatchedRoot root("/home/u/.codex/sessions/");
    // The components are home, u, .codex and sessions; the trailing slash adds none. Level n is
    // the directory after n components, so levels run from 0 to 4.
    ASSERT_EQ(root.depth(), 4u);
    EXPECT_EQ(root.path(), "/home/u/.codex/sessions");
    EXPECT_EQ(root.directory(0), "/");
    EXPECT_EQ(root.directory(2), "/home/u");
    EXPECT_EQ(root.directory(4), "/home/u/.codex/sessions");

    const struct {
        std::size_t level;
        const char* name;
        bool leads;
    } cases[] = {
        {0, "home", true},
        {0, "tmp", false},
        {2, ".codex", true},
        {2, ".codex-old", false},
        {2, ".code", false},
        {3, "sessions", true},
        {3, "archived_sessions", false},
        {4, "sessions", false}, // entries of the root itself are the tree's business
    };
    for (const auto& c : cases) EXPECT_EQ(root.leadsToRoot(c.level, c.name), c.leads) << c.level << " " << c.name;
}

} // namespace
} // namespace rede
