/*
 * Builds raw inotify buffers in memory and checks what parseInotifyRecords makes of them.
 * appendRecord writes records back to back in the kernel's layout, so no watch or real file is
 * needed and a buffer can be cut at a chosen byte.
 */
#include "kit/platform/inotify_record.hpp"

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rede {
namespace {

// One record as the kernel lays it out: header, then the name padded with NULs.
void appendRecord(std::vector<std::byte>& out, int wd, std::uint32_t mask, std::uint32_t cookie, std::string name,
                  std::uint32_t paddedLength) {
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.cookie = cookie;
    // The length field holds the padded size, not the name's own length, so the parser has to drop
    // the trailing NULs to recover the name.
    header.len = paddedLength;
    const auto* raw = reinterpret_cast<const std::byte*>(&header);
    out.insert(out.end(), raw, raw + sizeof header);
    name.resize(paddedLength, '\0');
    const auto* text = reinterpret_cast<const std::byte*>(name.data());
    out.insert(out.end(), text, text + name.size());
}

TEST(InotifyRecord, ReadsNamesWithoutTheirPaddingAndRecordsWithoutNames) {
    std::vector<std::byte> bytes;
    appendRecord(bytes, 3, IN_CREATE | IN_ISDIR, 0, "2025", 16);
    appendRecord(bytes, 4, IN_DELETE_SELF, 0, "", 0);
    appendRecord(bytes, 4, IN_MOVED_FROM, 77, "rollout-1.jsonl", 16); // name fills all but one NUL
    appendRecord(bytes, -1, IN_Q_OVERFLOW, 0, "", 0);

    std::vector<InotifyRecord> records;
    parseInotifyRecords(bytes, records);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].wd, 3);
    EXPECT_EQ(records[0].mask, std::uint32_t{IN_CREATE | IN_ISDIR});
    EXPECT_EQ(records[0].name, "2025");
    EXPECT_EQ(records[1].name, "");
    EXPECT_EQ(records[2].cookie, 77u);
    EXPECT_EQ(records[2].name, "rollout-1.jsonl");
    EXPECT_EQ(records[3].wd, -1);
    EXPECT_TRUE(records[3].mask & IN_Q_OVERFLOW);
}

TEST(InotifyRecord, ARecordCutShortEndsTheParse) {
    std::vector<std::byte> whole;
    appendRecord(whole, 1, IN_MODIFY, 0, "a.jsonl", 16);
    const auto firstLength = whole.size();
    appendRecord(whole, 1, IN_MODIFY, 0, "b.jsonl", 16);

    // With a 16-byte header the first record ends at 32, so the cuts fall at 36 (inside the second
    // header), 51 (three bytes into its name) and 63 (one byte short of the end). In each case the
    // second record is dropped and the first kept.
    for (const std::size_t cut : {firstLength + 4, firstLength + sizeof(inotify_event) + 3, whole.size() - 1}) {
        std::vector<InotifyRecord> records;
        parseInotifyRecords(std::span(whole.data(), cut), records);
        ASSERT_EQ(records.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(records[0].name, "a.jsonl");
    }
}

} // namespace
} // namespace rede
