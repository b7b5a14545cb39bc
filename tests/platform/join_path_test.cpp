/*
 * Checks joinPath on pairs of folder and name: a slash is added unless the folder already ends in
 * one, and an empty folder acts like the root.
 */
#include "kit/platform/join_path.hpp"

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

} // namespace
} // namespace rede
