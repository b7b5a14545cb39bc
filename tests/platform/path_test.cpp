/*
 * Tables of cases for path handling that works on text alone. Paths are joined, normalised and
 * taken apart, with stem fed the result of lastComponent.
 */
#include "kit/platform/path.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(JoinPath, JoinsWithOneSlash) {
    struct Case {
        std::string_view directory, name, joined;
    };
    const Case cases[] = {
        {"/", "a", "/a"}, {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"},
        {"", "a", "/a"},  {"/a", "", "/a/"},   {"/", "", "/"}, // an empty name gives the folder's prefix
    };
    for (const auto& c : cases) EXPECT_EQ(joinPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
}

// Links are not looked up, so x/.. simply cancels out. At the root a leading .. is dropped and
// /../a gives /a, but a relative path keeps it: a/../../x gives ../x. An empty path becomes a
// single dot.
TEST(Path, NormalisesWithoutTouchingTheFileSystem) {
    const struct {
        const char* given;
        const char* normal;
    } cases[] = {
        {"/home/u/.codex/sessions", "/home/u/.codex/sessions"},
        {"/home//u/./.codex/sessions/", "/home/u/.codex/sessions"},
        {"/home/u/x/../.codex", "/home/u/.codex"},
        {"/../a", "/a"},
        {"/", "/"},
        {"//", "/"},
        {"/a/..", "/"},
        {"a/./b/", "a/b"},
        {"../x", "../x"},
        {"a/../../x", "../x"},
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(normalPath(c.given), c.normal) << c.given;
}

// Trailing slashes are ignored, except that the root stays /. The stem loses the text from the
// last dot on, so rollout.x.jsonl gives rollout.x, but .hidden, whose one dot comes first, stays
// whole.
TEST(Path, LastComponentAndStem) {
    const struct {
        std::string_view path, last, stem;
    } cases[] = {
        {"/", "/", "/"},
        {"//", "/", "/"},
        {"/a/b", "b", "b"},
        {"/a/b/", "b", "b"},
        {"/a/b//", "b", "b"},
        {"rel", "rel", "rel"},
        {"a/b.jsonl", "b.jsonl", "b"},
        {"/s/rollout.x.jsonl", "rollout.x.jsonl", "rollout.x"},
        {"/a/.hidden", ".hidden", ".hidden"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(stem(lastComponent(c.path)), c.stem) << c.path;
    }
}

} // namespace
} // namespace rede
