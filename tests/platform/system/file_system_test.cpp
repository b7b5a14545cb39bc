/*
 * Checks the system file system on real entries in a scratch folder, then a fake that injects
 * faults. Queries return a value or an error; calls that only change something return an error
 * code that is false on success, hence the many EXPECT_FALSE lines. Most entries are set up by
 * test helpers, the standard library or system calls, and the tests compare what the class reports
 * about them. The fake is also run on scratch files, with faults set by path.
 */
#include "kit/platform/file_system.hpp"

#include "support/fake_file_system.hpp"
#include "support/scratch_directory.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rede {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readAll;
using test::writeAll;

// The result points into text and owns nothing. A temporary such as bytesOf("new") lasts until the
// end of the full expression, so the span must not be kept beyond it.
std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text)); }

std::string textRead(const File& file, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    const auto got = file.read(offset, std::as_writable_bytes(std::span(out)));
    EXPECT_TRUE(got.ok()) << got.error().message();
    // Shrinks the buffer to the bytes read, so a short read shows up as a shorter string. A failed
    // read is recorded as a test failure and gives an empty string.
    out.resize(got.ok() ? *got : 0);
    return out;
}

class SystemFileSystemTest : public ::testing::Test {
protected:
    test::ScratchDirectory scratch;
    SystemFileSystem files;
};

TEST_F(SystemFileSystemTest, StatusDescribesTheEntryItselfAsLstatDoes) {
    writeAll(scratch / "file", "twelve bytes");
    fs::create_directory(scratch / "dir");
    fs::create_symlink(scratch / "file", scratch / "link");
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);

    const struct {
        const char* name;
        FileType type;
    } cases[] = {{"file", FileType::regular},
                 {"dir", FileType::directory},
                 {"link", FileType::symbolicLink},
                 {"fifo", FileType::other}};
    for (const auto& c : cases) {
        const auto path = scratch / c.name;
        // The expected values come from lstat because it describes a link itself. With stat the
        // link row would hold the type, size and inode of its target.
        struct stat oracle {};
        ASSERT_EQ(::lstat(path.c_str(), &oracle), 0);
        const auto status = files.status(path);
        ASSERT_TRUE(status.ok()) << c.name;
        EXPECT_EQ(status->type, c.type) << c.name;
        EXPECT_EQ(status->inode, oracle.st_ino) << c.name;
        EXPECT_EQ(status->device, oracle.st_dev) << c.name;
        EXPECT_EQ(status->size, static_cast<std::uint64_t>(oracle.st_size)) << c.name;
        EXPECT_EQ(status->modified,
                  (FileTimestamp{oracle.st_mtim.tv_sec, static_cast<std::uint32_t>(oracle.st_mtim.tv_nsec)}))
            << c.name;
        EXPECT_EQ(status->changed,
                  (FileTimestamp{oracle.st_ctim.tv_sec, static_cast<std::uint32_t>(oracle.st_ctim.tv_nsec)}))
            << c.name;
        EXPECT_EQ(status->identity(), (FileIdentity{status->device, status->inode, status->birth}));
    }

    const auto missing = files.status(scratch / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, OpenRefusesALinkAndDoesNotWaitForAFifosWriter) {
    writeAll(scratch / "file", "x");
    fs::create_symlink(scratch / "file", scratch / "link");
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);

    const auto link = files.open(scratch / "link");
    ASSERT_FALSE(link.ok());
    // This is ELOOP, which open(2) reports for a link at the end of the path when told not to
    // follow it.
    EXPECT_EQ(link.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(files.open(scratch / "missing").error(), std::errc::no_such_file_or_directory);

    const auto fifo = files.open(scratch / "fifo"); // would hang here if the open could block
    ASSERT_TRUE(fifo.ok());
    // Opening succeeds for a FIFO too, so a caller that wants a regular file has to look at the
    // type afterwards.
    EXPECT_EQ((*fifo)->status()->type, FileType::other);
}

TEST_F(SystemFileSystemTest, AnOpenFileReadsAtOffsetsAndKeepsItsIdentityWhenThePathIsReplaced) {
    std::string content;
    for (int i = 0; content.size() < 10000; ++i) content += std::to_string(i) + "\n";
    const auto path = scratch / "log.jsonl";
    writeAll(path, content);

    auto opened = files.open(path);
    ASSERT_TRUE(opened.ok());
    const File& file = **opened;
    EXPECT_EQ(textRead(file, 0, 10), content.substr(0, 10));
    EXPECT_EQ(textRead(file, 4096, 100), content.substr(4096, 100));
    // Three bytes remain here, so a request for 100 gives 3. A read at the very end gives 0 bytes
    // and no error.
    EXPECT_EQ(textRead(file, content.size() - 3, 100), content.substr(content.size() - 3));
    EXPECT_EQ(textRead(file, content.size(), 100), "");

    const auto before = file.status();
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before->size, content.size());
    EXPECT_EQ(before->identity(), files.status(path)->identity());

    writeAll(scratch / "other", "new");
    // The rename puts a new file under the path while the open one lives on without a name. Status
    // and reads through the open file still show the old file, and the differing identity tells
    // that the path has moved on.
    fs::rename(scratch / "other", path);
    EXPECT_EQ(file.status()->identity(), before->identity());
    EXPECT_NE(files.status(path)->identity(), before->identity());
    EXPECT_EQ(textRead(file, 0, 10), content.substr(0, 10));
}

TEST_F(SystemFileSystemTest, ListsNamesAndTypesWithoutFollowingLinks) {
    const auto dir = scratch / "dir";
    fs::create_directories(dir + "/sub");
    writeAll(dir + "/.hidden.jsonl", "");
    writeAll(dir + "/log.jsonl", "");
    fs::create_directory_symlink(dir + "/sub", dir + "/linked");
    fs::create_directory_symlink(dir, scratch / "dirlink");

    auto listed = files.list(dir);
    ASSERT_TRUE(listed.ok());
    std::vector<std::pair<std::string, FileType>> got;
    for (const auto& entry : *listed) got.emplace_back(entry.name, entry.type);
    // Directory order is up to the file system, so the entries are sorted before comparing.
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, FileType>> expected{{".hidden.jsonl", FileType::regular},
                                                                 {"linked", FileType::symbolicLink},
                                                                 {"log.jsonl", FileType::regular},
                                                                 {"sub", FileType::directory}};
    EXPECT_EQ(got, expected);

    // The folder itself is not reached through a link either, although this link points to the
    // folder that was just listed.
    EXPECT_FALSE(files.list(scratch / "dirlink").ok());
    EXPECT_EQ(files.list(scratch / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(files.list(dir + "/log.jsonl").error(), std::errc::not_a_directory);
}

TEST_F(SystemFileSystemTest, ListsAFolderThatTakesManyReadsAndNamesOtherTypes) {
    // Thousands of long names fill the listing buffer several times over.
    const auto dir = scratch / "many";
    fs::create_directory(dir);
    const std::string padding(60, 'x');
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        expected.push_back(std::to_string(i) + padding + ".jsonl");
        writeAll(dir + "/" + expected.back(), "");
    }
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);

    auto listed = files.list(dir);
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> regular;
    for (const auto& entry : *listed) {
        if (entry.name == "pipe") {
            EXPECT_EQ(entry.type, FileType::other);
        } else {
            EXPECT_EQ(entry.type, FileType::regular) << entry.name;
            regular.push_back(entry.name);
        }
    }
    // The extra one is the pipe. Together with the comparison below, this shows that no entry is
    // lost or repeated between one read and the next.
    EXPECT_EQ(listed->size(), expected.size() + 1);
    std::sort(regular.begin(), regular.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(regular, expected);
}

TEST_F(SystemFileSystemTest, CanonicalPathResolvesEveryLink) {
    fs::create_directories(scratch / "real/sessions");
    fs::create_directory_symlink(scratch / "real", scratch / "alias");
    fs::create_directory_symlink(scratch / "alias/sessions", scratch / "shortcut");

    // ".." leaves the folder the link points to, not the link's own folder.
    const auto resolved = files.canonicalPath(scratch / "shortcut/.././sessions");
    // The path goes from shortcut through alias/sessions to real/sessions, up to real and down to
    // sessions again. Cancelling shortcut/.. as text would give sessions directly under the
    // scratch folder, which does not exist.
    ASSERT_TRUE(resolved.ok());
    // This holds only while the scratch folder's own path contains no link, since the result has
    // none.
    EXPECT_EQ(*resolved, scratch / "real/sessions");
    EXPECT_EQ(files.canonicalPath(scratch / "alias/missing").error(), std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, CreatesOwnerOnlyFoldersAndReplacesFilesWhole) {
    const auto folder = scratch / "a/b/c";
    EXPECT_FALSE(files.createDirectories(folder));
    for (const char* created : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(scratch / created), 0700u) << created;
    EXPECT_FALSE(files.createDirectories(folder)); // already there

    writeAll(scratch / "plain", "");
    EXPECT_EQ(files.createDirectories(scratch / "plain/sub"), std::errc::not_a_directory);

    const auto path = folder + "/codex.bookmark";
    // The old text is longer and the old mode wider than wanted, so leftovers of either would show
    // after the write.
    writeAll(path, "old content, longer than the new");
    ::chmod(path.c_str(), 0644);
    const auto oldInode = files.status(path)->inode;

    EXPECT_FALSE(files.writeAtomically(path, bytesOf("new")));
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);
    // A new inode means the path now names another file, not the old one rewritten, so a reader
    // with the old file open keeps its full text.
    EXPECT_NE(files.status(path)->inode, oldInode);
    EXPECT_FALSE(files.writeAtomically(folder + "/fresh", bytesOf("")));
    EXPECT_EQ(modeOf(folder + "/fresh"), 0600u);

    std::vector<std::string> names;
    for (const auto& entry : *files.list(folder)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"codex.bookmark", "fresh"})); // no temporary left behind

    // A missing parent is an error and is not created, so callers need createDirectories first.
    EXPECT_EQ(files.writeAtomically(scratch / "missing/file", bytesOf("x")), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

// Skipping the flush must not weaken anything else about the replacement.
TEST_F(SystemFileSystemTest, RelaxedWritesReplaceFilesWholeAndOwnerOnlyToo) {
    // Both settings go through the same checks, in separate folders so that the count of one entry
    // holds for each.
    for (const auto durability : {Durability::durable, Durability::relaxed}) {
        const auto folder = scratch / (durability == Durability::durable ? "durable" : "relaxed");
        ASSERT_FALSE(files.createDirectories(folder));
        const auto path = folder + "/checkpoint.json";
        writeAll(path, "old content, longer than the new");
        ::chmod(path.c_str(), 0644);
        const auto oldInode = files.status(path)->inode;

        EXPECT_FALSE(files.writeAtomically(path, bytesOf("new"), durability));
        EXPECT_EQ(readAll(path), "new");
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_NE(files.status(path)->inode, oldInode);
        ASSERT_EQ(files.list(folder)->size(), 1u); // no temporary left behind

        EXPECT_EQ(files.writeAtomically(folder + "/missing/file", bytesOf("x"), durability),
                  std::errc::no_such_file_or_directory);
    }
}

TEST_F(SystemFileSystemTest, RemoveTakesFilesLinksAndWholeTrees) {
    fs::create_directories(scratch / "tree/a/b");
    writeAll(scratch / "tree/a/b/log.jsonl", "x");
    writeAll(scratch / "target", "kept");
    fs::create_symlink(scratch / "target", scratch / "link");

    EXPECT_FALSE(files.remove(scratch / "tree"));
    EXPECT_FALSE(fs::exists(scratch / "tree"));
    EXPECT_FALSE(files.remove(scratch / "link"));
    EXPECT_EQ(readAll(scratch / "target"), "kept");
    // A missing path is reported as an error, so a caller that just wants it gone has to accept
    // this result.
    EXPECT_EQ(files.remove(scratch / "missing"), std::errc::no_such_file_or_directory);
}

TEST(FakeFileSystem, InjectsErrorsForOnePathAndOneOperation) {
    test::ScratchDirectory scratch;
    writeAll(scratch / "denied.jsonl", "{}\n");
    writeAll(scratch / "open.jsonl", "{}\n");
    test::FakeFileSystem files;
    using Op = test::FakeFileSystem::Operation;
    // Faults are keyed by path and operation together: status still works on the file whose open
    // fails, and the other file opens normally.
    files.fail(scratch / "denied.jsonl", Op::open, EACCES);
    files.fail(scratch.path(), Op::list, EPERM);

    EXPECT_TRUE(files.status(scratch / "denied.jsonl").ok());
    EXPECT_EQ(files.open(scratch / "denied.jsonl").error(), std::errc::permission_denied);
    EXPECT_TRUE(files.open(scratch / "open.jsonl").ok());
    EXPECT_EQ(files.list(scratch.path()).error(), std::errc::operation_not_permitted);
    // Calls that fail are counted too. Clearing the faults keeps the counts, so the next open
    // brings this one to 2.
    EXPECT_EQ(files.calls(scratch / "denied.jsonl", Op::open), 1);
    EXPECT_EQ(files.calls(scratch / "open.jsonl", Op::status), 0);

    files.clearFaults();
    EXPECT_TRUE(files.open(scratch / "denied.jsonl").ok());
    EXPECT_EQ(files.calls(scratch / "denied.jsonl", Op::open), 2);
}

TEST(FakeFileSystem, ShortensReadsAndReplacesIdentities) {
    test::ScratchDirectory scratch;
    const auto path = scratch / "log.jsonl";
    writeAll(path, "0123456789");
    test::FakeFileSystem files;
    using Op = test::FakeFileSystem::Operation;
    const auto opened = files.open(path);
    ASSERT_TRUE(opened.ok());
    const File& file = **opened;

    // The file is already open, yet the limit, the new identity and the read fault below still
    // reach it, so behaviour can be changed between two reads.
    files.limitReads(path, 3);
    // Of the 8 bytes from offset 2 on, the limit lets 3 through.
    EXPECT_EQ(textRead(file, 2, 100), "234");

    const FileIdentity replacement{7, 42, FileTimestamp{1, 2}};
    files.replaceIdentity(path, replacement);
    EXPECT_EQ(files.status(path)->identity(), replacement);
    EXPECT_EQ(file.status()->identity(), replacement);
    // Replacing the identity leaves the size as it is on disk, the 10 bytes written above.
    EXPECT_EQ(file.status()->size, 10u);

    files.fail(path, Op::read, EIO);
    std::byte buffer[4];
    EXPECT_EQ(file.read(0, buffer).error(), std::errc::io_error);
}

} // namespace
} // namespace rede
