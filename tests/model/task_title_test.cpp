/*
 * Checks how the raw text of a prompt becomes a one-line task title. The tests build up in steps:
 * splitting into lines, taking the first line with content and trimming it, then recognising
 * interruption markers and injected noise. On top of these, candidate yields a title or nothing,
 * while displayTitle falls back to a fixed text and clips what is too long. A failing table row
 * prints its input, because the rows have no names.
 */
#include "kit/model/task_title.hpp"

#include "kit/platform/text.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using Lines = std::vector<std::string_view>;

TEST(TaskTitle, LinesSplitAtEveryNewlineCharacterAndDropEmptyPieces) {
    EXPECT_EQ(TaskTitle::lines(""), Lines{});
    EXPECT_EQ(TaskTitle::lines("one"), Lines{"one"});
    // The escapes end where they seem to run on: "\ve" is a vertical tab and the letter e, "\ff" a
    // form feed and the letter f. "\r\n" must not leave an empty piece between a and b.
    EXPECT_EQ(TaskTitle::lines("a\r\nb\rc\nd\ve\ff"), (Lines{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(TaskTitle::lines("a\u0085b\u2028c\u2029d"), (Lines{"a", "b", "c", "d"}));
    // Spaces survive here; trimming is left to clean.
    EXPECT_EQ(TaskTitle::lines("\n\n a \n\n"), Lines{" a "});
}

TEST(TaskTitle, CleanIsTheFirstNonBlankLineTrimmed) {
    // Runs of spaces inside the line stay, so "fix the   parser" keeps its three. Trimming and the
    // blank-line test also cover Unicode spaces such as U+3000 and U+00A0, and text with no
    // content gives an empty string.
    const struct {
        std::string_view text, clean;
    } cases[] = {
        {"\n\n   fix the   parser  \nsecond line\nthird", "fix the   parser"},
        {"  \n\t\n  ", ""},
        {"", ""},
        {"\u3000\u00A0全角空格\u3000\n", "全角空格"},
        {"\u2028 \u2029line\u2028", "line"},
        {"\r\n\t title\t\r\n", "title"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskTitle::clean(c.text), c.clean) << c.text;
        // Cleaning a title that is already clean must change nothing.
        EXPECT_EQ(TaskTitle::clean(TaskTitle::clean(c.text)), c.clean) << c.text;
    }
}

TEST(TaskTitle, InterruptionMarkersStartTheCleanForm) {
    // The marker must open the cleaned line, match in case and have its closing bracket. Text
    // after the bracket is allowed, so a marker followed by "for tool use" still counts, but one
    // in the middle of a sentence does not.
    const struct {
        std::string_view text;
        bool interruption;
    } cases[] = {
        {"[Request interrupted by user]", true},
        {"[Request interrupted by the user]", true},
        {"[Request interrupted by user] for tool use", true},
        {"[Request interrupted by user for tool use]", true},
        {"\n [Request interrupted by user for tool use] \nmore", true},
        {"[Request interrupted by user for tool", false},
        {"\n\n  [Request interrupted by user]\nmore", true},
        {"Please stop [Request interrupted by user]", false},
        {"[request interrupted by user]", false},
        {"[Request interrupted by user", false},
        {"", false},
        {"  \n ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskTitle::isInterruption(c.text), c.interruption) << c.text;
}

TEST(TaskTitle, EveryInjectedPrefixIsNoiseWhateverFollows) {
    for (auto prefix : TaskTitle::injectedPrefixes) {
        // The tail ends in "2", not ">", so the bare-tag rule cannot be what makes this noise. The
        // blank line and indent in front show that prefixes are compared after cleaning.
        const std::string text = "\n  " + std::string(prefix) + " trailing words 1.2\nnext line";
        EXPECT_TRUE(TaskTitle::isNoise(text)) << prefix;
        EXPECT_EQ(TaskTitle::candidate(text), std::nullopt) << prefix;
        EXPECT_EQ(TaskTitle::displayTitle(text), TaskTitle::unavailable) << prefix;
    }
}

TEST(TaskTitle, NoiseRules) {
    // Besides the prefixes, a whole line that is one tag counts as noise if its name holds just
    // letters, in any script, and marks such as "-", "_", ":" and "/". A digit, a space or an
    // empty name makes it ordinary text. Empty input is not noise either; candidate turns it away
    // separately.
    const struct {
        std::string_view text;
        bool noise;
    } cases[] = {
        {"# AGENTS.md instructions for /repo", true},
        {"# agents.md instructions", false},
        {"# Agents.MD", false},
        {"<permissions_instructions>", true},   // bare tag of letters and "_"
        {"<permissions instructions> x", true}, // the prefix holds a space
        {"<local-command-stdout></local-command-stdout>", true},
        {"<turn_aborted>", true},
        {"<some-tag>", true},
        {"<ns:tag/part_two>", true},
        {"<标签>", true},
        {"<tag1>", false},
        {"<two words>", false},
        {"<v1.2>", false},
        {"<>", false},
        {"< >", false},
        {"<tag> and text", false},
        {"<tag", false},
        {"tag>", false},
        {"Background (from the session abc)", true},
        {"Background task", false},
        {"", false},
        {"plain prompt", false},
        // A combining mark makes the last character ">\u0301", not ">".
        {"<tag>\u0301", false},
        {"<environment_context>\u0301", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskTitle::isNoise(c.text), c.noise) << c.text;
}

TEST(TaskTitle, CandidateAndDisplayTitle) {
    EXPECT_EQ(TaskTitle::candidate(std::nullopt), std::nullopt);
    EXPECT_EQ(TaskTitle::candidate("  \n "), std::nullopt);
    EXPECT_EQ(TaskTitle::candidate("[Request interrupted by user]"), std::nullopt);
    EXPECT_EQ(TaskTitle::candidate("\n Ship it \nnow"), "Ship it");

    EXPECT_EQ(TaskTitle::displayTitle("[Request interrupted by user]"), TaskTitle::interrupted);
    // The literal pins the wording the user sees, which a comparison with the constant would let
    // change unnoticed.
    EXPECT_EQ(TaskTitle::displayTitle("\n[Request interrupted by the user] x"), "本轮被用户中断");
    for (std::string_view marker : {"[Request interrupted by user]", "[Request interrupted by the user]",
                                    "[Request interrupted by user for tool use]"}) {
        EXPECT_EQ(TaskTitle::candidate(marker), std::nullopt) << marker;
        EXPECT_EQ(TaskTitle::displayTitle(marker), TaskTitle::interrupted) << marker;
    }
    EXPECT_EQ(TaskTitle::displayTitle(" \n "), "任务（标题暂不可用）");
    EXPECT_EQ(TaskTitle::displayTitle("<command-name>/clear</command-name>"), TaskTitle::unavailable);
    EXPECT_EQ(TaskTitle::displayTitle("  Fix it  \nrest"), "Fix it");
}

TEST(TaskTitle, DisplayClipsAt80CharactersCountingAZwjSequenceAsOne) {
    // Family emoji: four people joined by zero-width joiners, one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::string eighty = std::string(79, 'a') + family;
    // The family is 7 code points and 25 bytes, so this string has 104 bytes but 80 characters. If
    // the counter saw it otherwise, the limits below would prove nothing.
    ASSERT_EQ(text::characterCount(eighty), 80u);
    EXPECT_EQ(TaskTitle::displayTitle(eighty), eighty);

    const std::string eightyOne = family + std::string(80, 'b');
    const std::string shown = TaskTitle::displayTitle(eightyOne);
    // 81 characters are one too many: the first 79 stay, here the family and 78 letters, and the
    // ellipsis becomes the 80th.
    EXPECT_EQ(shown, family + std::string(78, 'b') + "…");
    EXPECT_EQ(text::characterCount(shown), 80u);

    // The cluster is never split: 79 letters then the family stand in 81.
    const std::string tail = std::string(79, 'c') + family + "d";
    EXPECT_EQ(TaskTitle::displayTitle(tail), std::string(79, 'c') + "…");
}

} // namespace
} // namespace rede
