/*
 * Checks the cache that saves how far each session log has been parsed and hands that checkpoint
 * back only if it still fits the log. Most tests take a checkpoint and a matching FileStatus from
 * Fixture, save it, then change either side or the bytes on disk and see whether load still
 * accepts it. bodyOf and envelopeOf open and reseal the saved file, so that an edited body carries
 * a correct digest and reaches the checks behind it. File names, saved content and fingerprints
 * are also compared with what a Python script computes on its own.
 */
#include "kit/logs/session_cursor_cache.hpp"

#include "kit/logs/session_log_parser.hpp"
#include "kit/model/json_value.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_file_system.hpp"
#include "support/python_oracle.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace rede {
namespace {

using test::FakeFileSystem;
using test::modeOf;
using test::readAll;
using test::ScratchDirectory;
using test::writeAll;

// Expects an envelope the cache itself wrote: neither the parsed object nor the decoded bytes are
// checked before use.
std::string bodyOf(const std::string& envelope) {
    const auto object = JSONValue::parseObject(envelope);
    auto bytes = crypto::base64Decode(*object.at("body").stringValue());
    return {bytes->begin(), bytes->end()};
}

// The digest covers the body's own bytes, not their Base64 form. It is computed afresh here, so a
// body changed by a test passes the digest check and must be refused, if at all, for what it says.
std::string envelopeOf(std::string_view body) {
    return "{\"digest\":\"" + crypto::base64Encode(crypto::sha256(body)) + "\",\"body\":\"" +
           crypto::base64Encode(crypto::bytesOf(body)) + "\"}";
}

std::shared_ptr<SessionLogParser> parserWithTask(Agent agent = Agent::codex) {
    auto parser = std::make_shared<SessionLogParser>(agent, "cache-test-session");
    std::string line = test::codexPrompt("Resume me");
    // The helper's line ends in a newline, while consume takes a line without one.
    line.pop_back();
    parser->consume(line);
    return parser;
}

// The cache is built from scratch, fs and diagnostics, so these must stay declared before it:
// members are constructed in this order and destroyed in reverse.
struct Fixture {
    ScratchDirectory scratch;
    SystemFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    // No file is created at this path; load is given a FileStatus, so the tests need no real log.
    std::string log = "/logs/root/a/session.jsonl";
    SessionCursorCache cache{scratch / "cursors", "/logs/root", Agent::codex, fs, diagnostics};
    static constexpr FileTimestamp modified{1'767'614'400, 987'654'321};

    SessionCursorCache::Checkpoint checkpoint() const {
        SessionCursorCache::Checkpoint k;
        k.path = log;
        k.agent = Agent::codex;
        // The inode and device lie above the largest signed 64-bit integer, so they only survive
        // if handled as unsigned.
        k.inode = 0xFFFF'FFFF'FFFF'FFF1ull;
        k.device = 0xFFFF'F000'0000'0123ull;
        k.birthSeconds = 1'767'614'400;
        k.birthNanos = 123'456'789;
        // 2^53 + 1 is the first whole number a double cannot hold; read through one,
        // 9007199254740993 would come back as 9007199254740992.
        k.offset = (1ull << 53) + 1;
        k.fileSize = (1ull << 53) + 3;
        k.modified = modified.date();
        k.fingerprint.fill(0xab);
        k.parser = parserWithTask();
        return k;
    }

    // Describes a log unchanged since the checkpoint was made, which load must accept. The
    // modification time comes from the constant, as the checkpoint keeps only the Date made from
    // it.
    static FileStatus statusFor(const SessionCursorCache::Checkpoint& k) {
        FileStatus s;
        s.type = FileType::regular;
        s.device = k.device;
        s.inode = k.inode;
        s.size = k.fileSize;
        s.birth = FileTimestamp{k.birthSeconds, static_cast<std::uint32_t>(k.birthNanos)};
        s.modified = modified;
        return s;
    }
};

// The folder is named by the hash of the agent, a zero byte and the log root; the file by the hash
// of the log's full path in UTF-8. Changing either scheme would leave checkpoints already saved
// under names no longer looked up.
TEST(SessionCursorCache, NamesFoldersAndFilesBySHA256) {
    ScratchDirectory scratch;
    SystemFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    const std::string base = scratch / "cursors";
    SessionCursorCache codex(base, "/home/ada/.codex/sessions", Agent::codex, fs, diagnostics);
    SessionCursorCache claude(base, "/home/ada/.codex/sessions", Agent::claude, fs, diagnostics);

    const std::string expected = test::oracle::runPython(
        "import hashlib,sys\n"
        "print(hashlib.sha256(b'codex\\0/home/ada/.codex/sessions').hexdigest())\n"
        "print(hashlib.sha256('/home/ada/.codex/sessions/2026/01/r\\u00e9.jsonl'.encode()).hexdigest())\n");
    const auto newline = expected.find('\n');
    EXPECT_EQ(codex.directory(), base + "/" + expected.substr(0, newline));
    // The script prints two lines of 64 hex digits; the second starts just after the newline.
    EXPECT_EQ(codex.fileURL("/home/ada/.codex/sessions/2026/01/ré.jsonl"),
              codex.directory() + "/" + expected.substr(newline + 1, 64) + ".json");
    // The same root under another agent gets its own folder.
    EXPECT_NE(codex.directory(), claude.directory());
    // Building a cache and asking for its names leaves the disk untouched.
    EXPECT_FALSE(std::filesystem::exists(base));
}

TEST(SessionCursorCache, SavesOwnerOnlyFilesThatRoundTripExactly) {
    Fixture f;
    const auto k = f.checkpoint();
    f.cache.save(k);

    const std::string file = f.cache.fileURL(f.log);
    EXPECT_EQ(modeOf(f.cache.directory()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // Loading goes back through the file, so the comparisons below cover the envelope, the digest
    // and the JSON numbers together.
    const auto loaded = f.cache.load(f.log, Fixture::statusFor(k));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->inode, k.inode);
    EXPECT_EQ(loaded->device, k.device);
    EXPECT_EQ(loaded->offset, k.offset);
    EXPECT_EQ(loaded->fileSize, k.fileSize);
    EXPECT_EQ(loaded->birthNanos, k.birthNanos);
    EXPECT_EQ(loaded->modified, k.modified);
    EXPECT_EQ(loaded->fingerprint, k.fingerprint);
    EXPECT_EQ(loaded->parser->state(), k.parser->state());

    // An independent reader sees the digest match and the integers whole.
    const std::string seen = test::oracle::runPython(
        "import base64,hashlib,json,sys\n"
        "e=json.load(sys.stdin)\n"
        "b=base64.b64decode(e['body'])\n"
        "assert hashlib.sha256(b).digest()==base64.b64decode(e['digest'])\n"
        "k=json.loads(b)\n"
        "print(k['version'],k['rules'],k['inode'],k['device'],k['offset'],k['fileSize'],k['birthNanos'],\n"
        "      k['agent'],len(k['parser']['tasks']),len(k))\n",
        readAll(file));
    // The large numbers are those set in Fixture: 18446744073709551601 is 2^64 - 15, the inode.
    // The final 1 counts the parser's tasks and 13 the keys of the body, so a new key in the
    // checkpoint changes this line.
    EXPECT_EQ(seen, "1 " + std::to_string(parseRulesRevision) +
                        " 18446744073709551601 18446726481523507491 9007199254740993 9007199254740995 123456789 "
                        "codex 1 13\n");
}

// What is written reads back, whatever the dates: the reader holds integers
// in 64 bits, so a far date must not come out as a bare integer.
TEST(SessionCursorCache, FarDatesReadBackAsWritten) {
    // Dates at and beyond the edge of signed 64 bits. The second is, in Unix time, the next double
    // above -2^63, while -2^64 and 2^63 no longer fit.
    const double sinceReference[] = {
        819223372036854775808.0,                       // the fuzzer's task date
        Date::fromUnix(-0x1p63 + 1024).sinceReference, // still whole seconds on the wire
        -0x1p64,
        0x1p63,
    };
    for (const double date : sinceReference) {
        SCOPED_TRACE(date);
        Fixture f;
        auto k = f.checkpoint();
        k.modified = Date{date};
        // The parser's state is changed in a copy, from which a new parser is then made. The
        // negated start date tries the other sign of each value as well.
        SessionLogState state = k.parser->state();
        state.tasks.at(0).updatedAt = Date{date};
        state.tasks.at(0).startedAt = Date{-date};
        k.parser = std::make_shared<SessionLogParser>(std::move(state));
        // Encodes and decodes directly, with no file or log status involved.
        const auto again = SessionCursorCache::decode(SessionCursorCache::encode(k));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->modified, k.modified);
        EXPECT_EQ(again->parser->state(), k.parser->state());
    }
}

// Each row changes one aspect of a pair that would otherwise be accepted, so a refusal can be
// traced to that one check.
TEST(SessionCursorCache, RejectsCheckpointsThatDoNotFitTheLogExactly) {
    using Checkpoint = SessionCursorCache::Checkpoint;
    struct Case {
        const char* name;
        std::function<void(Checkpoint&, FileStatus&)> change;
        bool accepted;
    };
    // A log that grew is accepted, since the part already read may still stand, but a new time at
    // the same size is refused, as the content may have been rewritten. That row moves the time by
    // 1,000 nanoseconds because a Date holds seconds as a double, too coarse at this magnitude to
    // show a single nanosecond.
    const std::vector<Case> cases{
        {"unchanged", [](Checkpoint&, FileStatus&) {}, true},
        {"log grew, new time", [](Checkpoint&, FileStatus& s) { s.size += 10, s.modified.seconds += 5; }, true},
        {"version 2", [](Checkpoint& k, FileStatus&) { k.version = 2; }, false},
        {"older parse rules", [](Checkpoint& k, FileStatus&) { k.rules = parseRulesRevision - 1; }, false},
        {"newer parse rules", [](Checkpoint& k, FileStatus&) { k.rules = parseRulesRevision + 1; }, false},
        {"other path", [](Checkpoint& k, FileStatus&) { k.path += "x"; }, false},
        {"other agent", [](Checkpoint& k, FileStatus&) { k.agent = Agent::claude; }, false},
        {"parser of another agent", [](Checkpoint& k, FileStatus&) { k.parser = parserWithTask(Agent::cursor); },
         false},
        {"other inode", [](Checkpoint&, FileStatus& s) { s.inode -= 1; }, false},
        {"other device", [](Checkpoint&, FileStatus& s) { s.device ^= 1ull << 40; }, false},
        {"other birth", [](Checkpoint&, FileStatus& s) { s.birth->seconds += 1; }, false},
        {"other birth nanos", [](Checkpoint&, FileStatus& s) { s.birth->nanoseconds += 1; }, false},
        {"no birth now", [](Checkpoint&, FileStatus& s) { s.birth.reset(); }, false},
        {"offset past size", [](Checkpoint& k, FileStatus&) { k.offset = k.fileSize + 1; }, false},
        {"log truncated", [](Checkpoint&, FileStatus& s) { s.size -= 1; }, false},
        {"same size, new time", [](Checkpoint&, FileStatus& s) { s.modified.nanoseconds += 1000; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto k = f.checkpoint();
        FileStatus status = Fixture::statusFor(k);
        // The status was derived before this change, so an edit to the checkpoint does not carry
        // over to it and the two really disagree.
        c.change(k, status);
        f.cache.save(k);
        EXPECT_EQ(f.cache.load(f.log, status).has_value(), c.accepted);
        // Other rules are warned of, once per folder however many logs it holds.
        EXPECT_FALSE(f.cache.load(f.log, status).has_value() && !c.accepted);
        const std::size_t warnings = k.rules != parseRulesRevision ? 1 : 0;
        EXPECT_EQ(f.diagnostics.warnings().size(), warnings);
    }
}

TEST(SessionCursorCache, RejectsDamagedFiles) {
    Fixture f;
    const auto k = f.checkpoint();
    const FileStatus status = Fixture::statusFor(k);
    const std::string file = f.cache.fileURL(f.log);
    f.cache.save(k);
    const std::string good = readAll(file);
    const std::string body = bodyOf(good);
    // Swaps one piece of the body. The piece must be there: a renamed key would otherwise leave
    // the body intact, so a miss is reported and replace then throws.
    auto replaced = [&](std::string from, std::string to) {
        std::string b = body;
        const auto at = b.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return b.replace(at, from.size(), to);
    };
    std::string tamperedEnvelope = good;
    // The key, colon and opening quote take eight characters, so this overwrites the second Base64
    // character. A body beginning with {" encodes to "ey", so the y becomes A and the bytes no
    // longer match the digest.
    tamperedEnvelope.replace(tamperedEnvelope.find("\"body\":\"") + 9, 1, "A");

    // The first four rows fail at the envelope: a wrong digest, or text that cannot be read. The
    // others go through envelopeOf and have a correct digest, so the body's own fields must be
    // what gets them refused.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"body edited, old digest", tamperedEnvelope},
        {"not JSON", "checkpoint"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"digest not Base64", "{\"body\":\"e30=\",\"digest\":\"?\"}"},
        {"no fingerprint", envelopeOf(replaced("\"fingerprint\":", "\"fingerprint_\":"))},
        {"inode as text", envelopeOf(replaced("\"inode\":18446744073709551601", "\"inode\":\"18446744073709551601\""))},
        {"negative offset", envelopeOf(replaced("\"offset\":9007199254740993", "\"offset\":-1"))},
        {"short fingerprint", envelopeOf(replaced("\"fingerprint\":\"", "\"fingerprint\":\"AAAA"))},
        {"parser without cwd", envelopeOf(replaced("\"cwd\":", "\"cwd_\":"))},
        // Written before parse rules were versioned: the state may be stale.
        {"no parse rules", envelopeOf(replaced("\"rules\":", "\"rules_\":"))},
        {"parse rules as text", envelopeOf(replaced("\"rules\":" + std::to_string(parseRulesRevision),
                                                    "\"rules\":\"" + std::to_string(parseRulesRevision) + "\""))},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        writeAll(file, content);
        EXPECT_FALSE(f.cache.load(f.log, status));
    }

    // Key order and white space do not matter.
    writeAll(file, " \n" + envelopeOf(body) + "\n ");
    // Shows that an envelope made by envelopeOf is accepted when its body is sound, so the
    // refusals above are not due to its form.
    EXPECT_TRUE(f.cache.load(f.log, status));

    // The link leads to the same bytes that load as a regular file, so the link itself is the only
    // ground for refusal. The old file has to go first, as a symlink cannot be created over it.
    std::filesystem::remove(file);
    writeAll(f.scratch / "elsewhere.json", good);
    std::filesystem::create_symlink(f.scratch / "elsewhere.json", file);
    EXPECT_FALSE(f.cache.load(f.log, status));
}

// Only canonical, padded, standard-alphabet Base64 is read, with every padding length.
TEST(SessionCursorCache, ReadsOnlyCanonicalBase64) {
    Fixture f;
    const auto k = f.checkpoint();
    const FileStatus status = Fixture::statusFor(k);
    const std::string file = f.cache.fileURL(f.log);
    f.cache.save(k);
    const std::string body = bodyOf(readAll(file));

    // Adding 0, 1 and 2 spaces gives body lengths with each remainder by 3, and so each padding
    // length. Trailing spaces are white space to JSON, so the body still parses.
    for (const std::string tail : {"", " ", "  "}) {
        SCOPED_TRACE("body length " + std::to_string(body.size() + tail.size()));
        writeAll(file, envelopeOf(body + tail));
        EXPECT_TRUE(f.cache.load(f.log, status));
    }

    const std::string digest = crypto::base64Encode(crypto::sha256(body));
    const std::string encoded = crypto::base64Encode(crypto::bytesOf(body));
    auto envelope = [](std::string_view bodyText, std::string_view digestText) {
        return "{\"body\":\"" + std::string(bodyText) + "\",\"digest\":\"" + std::string(digestText) + "\"}";
    };
    // Overwrites characters in place and keeps the length, so a row made with it alone cannot fail
    // for its length.
    auto edited = [](std::string text, std::size_t at, std::string_view with) {
        return text.replace(at, with.size(), with);
    };
    // A digest of 32 bytes is 256 bits: 42 characters hold 252 of them, the 43rd the last four and
    // two zero bits, and one "=" fills up to 44. Flipping the lowest bit of 'A' would give '@',
    // which is outside the alphabet, so 'A' becomes 'B' instead.
    ASSERT_EQ(digest.size(), 44u);
    // The digest's last character before "=" carries two bits that padding drops.
    const char dropped = digest[42] == 'A' ? 'B' : static_cast<char>(digest[42] ^ 1);
    // Each row breaks one rule of the encoding. In the last, an "A" in place of the padding makes
    // 44 full characters, which decode to 33 bytes, one more than a SHA-256 digest has.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"dropped bits set", envelope(encoded, edited(digest, 42, std::string(1, dropped)))},
        {"padding inside", envelope(edited(encoded, 2, "="), digest)},
        {"URL-safe alphabet", envelope(edited(encoded, 0, "-"), digest)},
        {"length not a multiple of 4", envelope(encoded.substr(1), digest)},
        {"three padding characters", envelope(edited(encoded, encoded.size() - 3, "==="), digest)},
        {"digest unpadded", envelope(encoded, digest.substr(0, 43))},
        {"digest of 33 bytes", envelope(encoded, digest.substr(0, 43) + "A")},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        writeAll(file, content);
        EXPECT_FALSE(f.cache.load(f.log, status));
    }
    // The same envelope without an edit loads, so each refusal above comes from its edit.
    writeAll(file, envelope(encoded, digest));
    EXPECT_TRUE(f.cache.load(f.log, status));
}

// The envelope as written is read without a JSON parser; every other form
// goes through one, and both read the same strings.
TEST(SessionCursorCache, ReadsTheEnvelopeInAnyJSONForm) {
    Fixture f;
    const auto k = f.checkpoint();
    const FileStatus status = Fixture::statusFor(k);
    const std::string file = f.cache.fileURL(f.log);
    f.cache.save(k);
    const std::string written = readAll(file);
    const std::string body = bodyOf(written);
    const std::string digest = crypto::base64Encode(crypto::sha256(body));
    const std::string encoded = crypto::base64Encode(crypto::bytesOf(body));
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(encoded[0]));
    const std::string head = "{\"body\":\"";
    struct Row {
        const char* name;
        std::string content;
        bool accepted;
    };
    // The accepted rows are valid JSON for the same two strings. The one with an extra key still
    // ends in a quote and a brace, like the written form, so looking at the ending alone would
    // mistake where the digest stops. An unescaped quote ends its string early and makes the file
    // invalid. In the overlapping row a single quote would have to serve both the head and the
    // tail.
    const std::vector<Row> rows{
        {"as written", written, true},
        {"a character escaped", head + escaped + encoded.substr(1) + "\",\"digest\":\"" + digest + "\"}", true},
        {"a key after the digest", head + encoded + "\",\"digest\":\"" + digest + "\",\"x\":\"\\\"\"}", true},
        {"space before the last brace", head + encoded + "\",\"digest\":\"" + digest + "\" }", true},
        {"a quote inside the body",
         head + encoded.substr(0, 4) + "\"" + encoded.substr(4) + "\",\"digest\":\"" + digest + "\"}", false},
        {"a quote inside the digest",
         head + encoded + "\",\"digest\":\"" + digest.substr(0, 4) + "\"" + digest.substr(4) + "\"}", false},
        {"the head alone", head, false},
        {"head and tail overlapping", "{\"body\":\"}", false},
        {"empty strings", head + "\",\"digest\":\"\"}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(file, row.content);
        EXPECT_EQ(f.cache.load(f.log, status).has_value(), row.accepted);
    }
}

TEST(SessionCursorCache, ReadsFilesUpTo64MiB) {
    Fixture f;
    const auto k = f.checkpoint();
    const FileStatus status = Fixture::statusFor(k);
    const std::string file = f.cache.fileURL(f.log);
    f.cache.save(k);
    std::string content = readAll(file);
    // Spaces after the envelope are white space to JSON, so the content stays valid at exactly the
    // limit.
    content.resize(SessionCursorCache::maximumFileBytes, ' ');
    writeAll(file, content);
    EXPECT_TRUE(f.cache.load(f.log, status));
    // One more space changes nothing but the size, so the limit alone causes the refusal.
    content.push_back(' ');
    writeAll(file, content);
    EXPECT_FALSE(f.cache.load(f.log, status));
}

TEST(SessionCursorCache, SaveFailuresThrowNothingKeepTheOlderCheckpointAndAreWarnedOfOnce) {
    ScratchDirectory scratch;
    FakeFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    SessionCursorCache cache(scratch / "cursors", "/r", Agent::codex, fs, diagnostics);
    const std::string log = "/r/s.jsonl";
    // Only the path and the parser are set, as this test compares the saved bytes and never loads
    // them.
    SessionCursorCache::Checkpoint k;
    k.path = log;
    k.parser = parserWithTask();

    // The first fault hits the folder, before any checkpoint exists; the second, further down,
    // hits the write of a file that is already there.
    fs.fail(cache.directory(), FakeFileSystem::Operation::createDirectories, EACCES);
    EXPECT_NO_THROW(cache.save(k));
    EXPECT_FALSE(std::filesystem::exists(cache.directory()));
    cache.save(k);
    ASSERT_EQ(diagnostics.warnings().size(), 1u) << "a failing folder is warned of once, not per checkpoint";
    EXPECT_TRUE(diagnostics.anyWarningHas(cache.directory()));
    fs.clearFaults();

    // This save succeeds. It leaves the older checkpoint to compare with, and it ends the run of
    // failures, so the next one is warned of again.
    cache.save(k);
    const std::string first = readAll(cache.fileURL(log));
    // The second checkpoint is given other numbers, so a write that went through would show as
    // different bytes.
    k.offset = 0;
    k.fileSize = 99;
    fs.fail(cache.fileURL(log), FakeFileSystem::Operation::writeAtomically, ENOSPC);
    EXPECT_NO_THROW(cache.save(k));
    EXPECT_EQ(readAll(cache.fileURL(log)), first);
    // Failing again after writes worked is news.
    EXPECT_EQ(diagnostics.warnings().size(), 2u);
}

// prune is given the paths of logs, not of checkpoint files. Whatever else lies in the folder
// goes: another log's checkpoint, a hidden file, even a folder with content.
TEST(SessionCursorCache, PruneKeepsOnlyTheNamedLogs) {
    Fixture f;
    auto k = f.checkpoint();
    f.cache.save(k);
    k.path = "/logs/root/b.jsonl";
    f.cache.save(k);
    std::filesystem::create_directories(f.cache.directory() + "/stray-folder/inner");
    writeAll(f.cache.directory() + "/.hidden", "x");

    // A named log without a checkpoint is no error, and no file is made for it.
    f.cache.prune({f.log, "/logs/root/never-saved.jsonl"});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f.cache.directory())) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{f.cache.fileURL(f.log)});

    // An empty list removes every checkpoint but leaves the folder itself.
    f.cache.prune({});
    EXPECT_TRUE(std::filesystem::is_empty(f.cache.directory()));

    // The folder of this cache was never created; pruning it must be harmless.
    SessionCursorCache missing(f.scratch / "nothing", "/r", Agent::codex, f.fs, f.diagnostics);
    EXPECT_NO_THROW(missing.prune({}));
}

TEST(SessionCursorCache, FingerprintHashesTheFirstAndLastBlocks) {
    ScratchDirectory scratch;
    SystemFileSystem fs;
    const std::string path = scratch / "log.jsonl";
    std::string content;
    // Growing numbers keep the content from repeating, so blocks read from a wrong offset give
    // another hash. The loop ends at 20,000 bytes or more, enough for the longest length below.
    for (int i = 0; content.size() < 20'000; ++i) content += std::to_string(i * 7919) + ",";
    writeAll(path, content);
    auto file = fs.open(path);
    ASSERT_TRUE(file);

    // Lengths on both sides of one and two blocks of 4,096 bytes. Below 8,192 the blocks overlap:
    // for 4,097 they are bytes 0 to 4,095 and 1 to 4,096. For 100 the same 100 bytes are hashed
    // twice and bytesRead is 200; for 0 nothing is read.
    for (std::uint64_t length : {0ull, 1ull, 100ull, 4096ull, 4097ull, 8191ull, 8192ull, 20'000ull}) {
        SCOPED_TRACE(length);
        auto print = SessionCursorCache::fingerprint(**file, length);
        ASSERT_TRUE(print);
        const std::uint64_t n = std::min<std::uint64_t>(length, 4096);
        EXPECT_EQ(print->bytesRead, 2 * n);
        const std::string blocks = content.substr(0, n) + content.substr(length - n, n);
        EXPECT_EQ(print->digest, crypto::sha256(std::string_view(blocks)));
    }
    // Repeats the check for a length of 5,000 without the C++ helpers. The last block then starts
    // at byte 904.
    const std::string oracle = test::oracle::runPython(
        "import hashlib,sys\nd=sys.stdin.buffer.read()[:5000]\nprint(hashlib.sha256(d[:4096]+d[-4096:]).hexdigest())",
        content);
    EXPECT_EQ(crypto::hex(SessionCursorCache::fingerprint(**file, 5000)->digest), oracle.substr(0, 64));
    // A length past the end of the file gives no fingerprint, not one of the shorter content.
    EXPECT_FALSE(SessionCursorCache::fingerprint(**file, content.size() + 1));
}

} // namespace
} // namespace rede
