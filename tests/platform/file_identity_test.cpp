/*
 * Checks when two file identities count as equal and how a timestamp becomes a date. An identity
 * compares device, inode and an optional birth time, so a missing birth time differs from a known
 * one.
 */
#include "kit/platform/file_system.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(FileIdentity, ABirthTimeTellsAReusedInodeApart) {
    const FileTimestamp born{1'700'000'000, 5};
    const FileIdentity original{66305, 1234, born};
    EXPECT_EQ(original, (FileIdentity{66305, 1234, born}));
    EXPECT_NE(original, (FileIdentity{66305, 1234, FileTimestamp{1'700'000'000, 6}}));
    EXPECT_NE(original, (FileIdentity{66306, 1234, born}));
    EXPECT_NE(original, (FileIdentity{66305, 1235, born}));
    EXPECT_NE(original, (FileIdentity{66305, 1234, std::nullopt}));
    // Without birth times, device and inode are all there is to compare.
    EXPECT_EQ((FileIdentity{66305, 1234, std::nullopt}), (FileIdentity{66305, 1234, std::nullopt}));
}

TEST(FileTimestamp, BecomesADateWithItsNanoseconds) {
    // The date counts seconds from 978,307,200, so one second earlier is -1.0 and 500,000,000 ns
    // adds 0.5.
    EXPECT_DOUBLE_EQ((FileTimestamp{978'307'200, 500'000'000}).date().sinceReference, 0.5);
    EXPECT_DOUBLE_EQ((FileTimestamp{978'307'199, 0}).date().sinceReference, -1.0);
}

} // namespace
} // namespace rede
