/*
 * Checks that TextSet acts as a set of strings, whatever form it holds them in. The first test
 * feeds it UUIDs and near misses, which must come back byte for byte. The second drives it with
 * random inserts and erases in step with a std::set, comparing return values and sizes on the way
 * and contents at the end, then tries equality, copying and clearing on the result.
 */
#include "kit/logs/text_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace rede {
namespace {

// Sorting takes the set's iteration order out of the comparison, so the tests don't depend on it.
std::vector<std::string> sorted(const TextSet& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Texts that look like UUIDs but must come back as written, beside real ones.
TEST(TextSet, EveryTextComesBackAsInserted) {
    const std::vector<std::string> texts{
        "757071d7-c84f-d21f-6ce7-f0f32b6a0ee3", // kept packed
        "00000000-0000-0000-0000-000000000000", // all zero bytes is a text like any other
        "757071D7-C84F-D21F-6CE7-F0F32B6A0EE3", // upper case
        "757071d7c84fd21f6ce7f0f32b6a0ee3----", // hyphens elsewhere
        "757071d7-c84f-d21f-6ce7-f0f32b6a0ee",  // one short
        "757071d7-c84f-d21f-6ce7-f0f32b6a0eg3", // not hex
        "757071d7-c84f-d21f-6ce7-f0f32b6a0e:3", // just past the digits
        "`57071d7-c84f-d21f-6ce7-f0f32b6a0ee3", // just before the letters
        "757071d7-c84f-d21f-6ce7-f0f32b6a0e\xe9"
        "3", // not ASCII
        "toolu_01ABC",
        "",
    };
    TextSet set;
    for (const auto& text : texts) EXPECT_TRUE(set.insert(text).second) << text;
    for (const auto& text : texts) {
        EXPECT_FALSE(set.insert(text).second) << text;
        EXPECT_TRUE(set.contains(text)) << text;
    }
    EXPECT_EQ(set.size(), texts.size());
    auto expected = texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(set), expected);
    // Differs from the first text in its last digit alone.
    EXPECT_FALSE(set.contains("757071d7-c84f-d21f-6ce7-f0f32b6a0ee4"));
}

// Many inserts and erases against std::set, through growth and reuse of erased slots.
TEST(TextSet, BehavesAsASetThroughGrowthAndErasure) {
    // A fixed seed repeats the same sequence in each run.
    std::mt19937_64 random(7);
    auto uuid = [&](std::uint64_t n) {
        // The text takes 8+4+4+4+12 digits and 4 hyphens, 36 characters, so 40 bytes leave room
        // for the terminator.
        char text[40];
        std::snprintf(text, sizeof text, "%08llx-%04llx-4000-8000-%012llx", static_cast<unsigned long long>(n >> 32),
                      static_cast<unsigned long long>(n & 0xFFFF), static_cast<unsigned long long>(n % 1000));
        return std::string(text);
    };
    TextSet set;
    std::set<std::string> model;
    for (int i = 0; i < 20'000; ++i) {
        // With 3,000 possible numbers over 20,000 rounds, texts recur often, so duplicate inserts
        // and repeated erases both happen.
        const auto n = random() % 3'000;
        // Multiples of five become plain texts such as "call_5"; the others are multiplied,
        // wrapping at 64 bits, to spread their digits.
        const std::string text = n % 5 == 0 ? "call_" + std::to_string(n) : uuid(n * 0x9E3779B97F4A7C15ull);
        if (random() % 3 == 0) {
            EXPECT_EQ(set.erase(text), model.erase(text));
        } else {
            EXPECT_EQ(set.insert(text).second, model.insert(text).second);
        }
        ASSERT_EQ(set.size(), model.size());
    }
    EXPECT_EQ(sorted(set), std::vector<std::string>(model.begin(), model.end()));

    TextSet copy;
    copy.reserve(model.size());
    // Filling in reverse order shows that equality doesn't depend on the order of insertion.
    for (auto it = model.rbegin(); it != model.rend(); ++it) copy.emplace(*it);
    EXPECT_TRUE(copy == set);
    // One text out and one in leaves the sizes equal, so the comparison has to look at the
    // contents.
    copy.erase(*model.begin());
    copy.insert("something else");
    EXPECT_FALSE(copy == set);

    TextSet copied = set;
    EXPECT_TRUE(copied == set);
    copied.insert("only in the copy");
    EXPECT_FALSE(set.contains("only in the copy"));

    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.begin(), set.end());
    EXPECT_TRUE(set == TextSet());
    EXPECT_EQ(TextSet().begin(), TextSet().end());
    EXPECT_EQ(TextSet().erase("a"), 0u);
    // A cleared set must accept texts again.
    EXPECT_TRUE(set.insert(uuid(1)).second);
    EXPECT_EQ(sorted(set), std::vector<std::string>{uuid(1)});
}

} // namespace
} // namespace rede
