/*
 * Builds agent session logs in memory from a seed and can write them below a directory. A
 * LogCorpus first fills two pools of text; file(index) then seeds its own generator from the seed
 * and the index, picks an agent and a target size, and lets a Writer append JSON lines until the
 * target is reached, after which finish() applies the damage. No log depends on the ones made
 * before it, so they can be made in any order. The order of the random draws is part of the
 * result: a draw added, dropped or moved changes the bytes that follow it.
 */
#pragma once

// Realistic session logs of the three agents, generated deterministically from
// a seed: the record kinds the parser reads plus the bulk real logs carry
// (tool outputs and file contents, thinking and reasoning blocks, token counts,
// injected instructions, interruptions) and their damage (CRLF files, lines
// near 1 MiB, an unterminated last line, a few corrupt lines). Claude Code
// logs come mostly in the current streamed shape (null stop reasons, stop-hook
// summaries, turn-duration records) and partly in the older "end_turn" one.
//
// Header-only so that tests can replay generated logs too.

#include "kit/logs/log_layout.hpp"
#include "kit/model/rede_task.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rede::corpus {

// The same options give the same corpus; changing a field can change the bytes of every log, not
// just their number or size.
struct Options {
    std::uint64_t seed = 1;
    // A goal for the sum over all logs, 64 MiB by default. The real sum differs, since each log
    // draws its own target and ends on a whole record.
    std::uint64_t totalBytes = 64ull << 20;
    std::size_t files = 128;
    // Damage and bulk: CRLF files, near-limit lines, cut last lines, corrupt lines.
    bool noise = true;
    // Scales every large payload; tests use small values for small logs.
    double bulk = 1.0;
    // Which agent writes each log: Codex below the first share, Claude Code
    // below the second, Cursor above it.
    double codexBelow = 0.45;
    // A cumulative bound, not a share of its own: with 0.45 and 0.9, 45% of the logs are expected
    // from Codex, 45% from Claude Code and the remaining 10% from Cursor.
    double claudeBelow = 0.9;
    // Scales the tools' outputs alone.
    double toolOutputs = 1.0;
};

// The corpus shapes the benchmarks generate: "mixed", Codex and Claude Code
// in equal parts over many logs, and "claude-heavy", mostly Claude Code with
// larger tool results in fewer, larger logs. False for another name.
inline bool applyShape(const std::string& name, Options& options) {
    // Leaves the options as the caller passed them, so "mixed" means the defaults only when
    // nothing was changed before the call.
    if (name == "mixed") return true;
    if (name != "claude-heavy") return false;
    // The bounds give an expected 30% Codex, 60% Claude Code and 10% Cursor. The seed, sizes,
    // noise and bulk the caller chose stay as they are.
    options.codexBelow = 0.3;
    options.claudeBelow = 0.9;
    options.toolOutputs = 3.0;
    return true;
}

// Logs per GiB when none are asked for: fewer, larger ones in the Claude-heavy shape.
inline std::size_t defaultFiles(const std::string& shape, std::uint64_t totalBytes) {
    // For 64 MiB this gives 2000 / 16 = 125 logs, or 43 in the Claude-heavy shape (43.75 rounded
    // down). Names other than "claude-heavy" count as mixed.
    const double perGiB = shape == "claude-heavy" ? 700 : 2000;
    // At least one log, since a small size would otherwise round down to none.
    return std::max<std::size_t>(1, static_cast<std::size_t>(perGiB * static_cast<double>(totalBytes) / (1ull << 30)));
}

// A --size value: bytes, or a count followed by K, M or G (powers of 1024).
inline std::uint64_t parseSize(const std::string& text) {
    // Reading stops at the first character that is not a digit, so the unit letter does no harm;
    // text without a leading number gives 0. "64M" becomes 64 << 20 = 67108864.
    std::uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    // back() on an empty string is undefined, hence the blank in its place, which matches no unit.
    const char unit = text.empty() ? ' ' : text.back();
    if (unit == 'G' || unit == 'g') n <<= 30;
    if (unit == 'M' || unit == 'm') n <<= 20;
    if (unit == 'K' || unit == 'k') n <<= 10;
    return n;
}

// One finished log, held whole in memory, with the damage already applied to its bytes.
struct File {
    Agent agent = Agent::codex;
    std::string relativePath; // below the corpus directory, starting with the agent's folder
    std::string sessionID;    // the file name without its extension
    std::string bytes;
};

// A small, fast, seedable generator (xoshiro256**), seeded with splitmix64.
class Random {
public:
    // Spreads one seed over four state words, so neighbouring seeds start far apart. The generator
    // would stay at zero forever from an all-zero state; the four words come from different inputs
    // of a one-to-one mixing step, so at most one of them can be zero.
    explicit Random(std::uint64_t seed) {
        for (auto& s : state_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        // The result is taken from the state before it moves on. The xor steps below build on each
        // other's new values, so their order belongs to the algorithm, and changing it changes
        // every corpus.
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }
    // Uniform in [lo, hi].
    std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result lies in [0, 1): 1 itself is not reached.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes one draw whatever p is, so changing a probability does not by itself shift the later
    // draws. With p = 0 it is false, with p = 1 true.
    bool chance(double p) { return unit() < p; }
    // Sizes spread over orders of magnitude, as tool outputs are.
    std::size_t logSize(std::size_t lo, std::size_t hi) {
        // Even in the logarithm: half of the draws lie below the geometric mean. For 40 to 24000
        // the ratio is 600, so a unit() of 0.5 gives 40 * sqrt(600), about 979, not 12020. The
        // lower bound must be above zero, because it is the divisor.
        const double a = static_cast<double>(lo), b = static_cast<double>(hi);
        return static_cast<std::size_t>(a * std::pow(b / a, unit()));
    }
    // Returns a reference into the array, which must not be empty, as its length is the divisor.
    // Adding or removing an entry changes which item a given draw selects.
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[next() % N];
    }

private:
    // k must lie between 1 and 63, since a shift by 64 is undefined; the callers pass 7 and 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> state_{};
};

namespace detail {

// The Chinese words put multi-byte characters all over the pool, so that a slice at a random byte
// would often split one. Writer::slice() moves its ends for that reason.
inline constexpr std::array<std::string_view, 64> words{
    "the",    "parser",  "reads",    "each",     "line",   "of",      "log",     "and",    "task",     "status",
    "update", "file",    "test",     "build",    "fix",    "error",   "value",   "return", "function", "module",
    "config", "request", "response", "cache",    "index",  "buffer",  "thread",  "queue",  "handler",  "record",
    "window", "title",   "session",  "agent",    "tool",   "output",  "input",   "plan",   "step",     "check",
    "branch", "commit",  "merge",    "refactor", "rename", "extract", "timeout", "retry",  "stream",   "event",
    "state",  "render",  "layout",   "bug",      "crash",  "memory",  "fast",    "slow",   "修复",     "测试",
    "日志",   "任务",    "界面",     "配置"};

// Quotes, backslashes, a tab and a four-byte character are in here on purpose: payloads cut from
// the pool then exercise JSON escaping and, where JSON is nested in a string, repeated escaping.
inline constexpr std::array<std::string_view, 16> codeLines{
    "    if (value == nullptr) { return std::nullopt; }",
    "for (const auto& item : items) {",
    "}",
    "    let result = try decoder.decode(Task.self, from: data)",
    "def parse_line(line: str) -> dict:",
    "        return json.loads(line)",
    "import { readFile } from \"node:fs/promises\";",
    "\tconst size_t n = std::min(limit, bytes.size());",
    "  \"name\": \"rede\", \"version\": \"0.1.0\",",
    "// TODO: handle the \\r\\n case here",
    "SELECT id, title FROM tasks WHERE status = 'running';",
    "    assert!(frames.len() <= 16, \"too many frames\");",
    "<div class=\"row\">{{ task.title }}</div>",
    "$ cargo test --release -- --nocapture",
    "warning: unused variable `x` 🚧",
    "test result: ok. 42 passed; 0 failed; 0 ignored",
};

// Plain text, not yet escaped; promptText() escapes it together with what it appends.
inline constexpr std::array<std::string_view, 12> prompts{
    "Fix the failing test in the parser module",
    "Refactor the cache so that it survives restarts",
    "Why does the build break on CI but not locally?",
    "Add a settings page with a toggle for the cursor cache",
    "请帮我检查一下这个函数为什么会崩溃",
    "Write unit tests for the task window",
    "Rename `current` to `openIndex` everywhere",
    "Profile the ingest path and make it faster",
    "Review my last commit for thread-safety issues",
    "把界面里的中文文案统一成全角标点",
    "Explain what this regex does: ^(?:[a-z]+-)*[a-z]+$",
    "Update the README with the new commands 🚀",
};

// The position of an entry decides who uses it: codex() draws from entries 0 to 2 and writes entry
// 9 after an aborted turn, while claude() draws from 3 to 8. Insert or reorder entries only
// together with those indexes.
inline constexpr std::array<std::string_view, 10> injected{
    "<environment_context>\n  <cwd>/home/dev/work/rede</cwd>\n  <approval_policy>on-request</approval_policy>\n  "
    "<sandbox_mode>workspace-write</sandbox_mode>\n  <network_access>restricted</network_access>\n  "
    "<shell>bash</shell>\n</environment_context>",
    "# AGENTS.md instructions for /home/dev/work/rede\n\n<INSTRUCTIONS>\nKeep functions small. Run the tests before "
    "you finish.\n</INSTRUCTIONS>",
    "<user_instructions>\nAlways answer in English.\n</user_instructions>",
    "<command-name>/clear</command-name>\n            <command-message>clear</command-message>\n            "
    "<command-args></command-args>",
    "<local-command-stdout></local-command-stdout>",
    "<system-reminder>\nThe user opened the file src/main.cpp in the IDE.\n</system-reminder>",
    "Caveat: The messages below were generated by the user while running local commands.",
    "<bash-input>git status</bash-input>",
    "<task-notification>Background task finished</task-notification>",
    "<turn_aborted>\nThe user interrupted the previous turn.\n</turn_aborted>",
};

// claudeTool() compares against these names to shape a call's input and result. A name it does not
// know gets a command and a description as input, as Bash does.
inline constexpr std::array<std::string_view, 8> claudeTools{"Bash", "Read",  "Edit",      "Grep",
                                                             "Glob", "Write", "TodoWrite", "AskUserQuestion"};
inline constexpr std::array<std::string_view, 5> projects{"rede", "payments-service", "web-console", "ml-pipeline",
                                                          "dotfiles"};
inline constexpr std::array<std::string_view, 5> branches{"main", "feature/ingest", "fix/crash-on-empty", "dev",
                                                          "release/2.1"};
// Starts with Thursday because day 0, 1970-01-01, was one; the day count modulo 7 is then the
// index.
inline constexpr std::array<std::string_view, 7> weekdays{"Thursday", "Friday",  "Saturday", "Sunday",
                                                          "Monday",   "Tuesday", "Wednesday"};
inline constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// JSON string escaping of valid UTF-8 text.
inline void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Start of the bytes not copied yet. Plain bytes are only passed over and then appended as one
    // run, so text with few escapes costs few appends. For a"b the runs are a and b, with the
    // escaped quote between them.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char, fall
        // below 0x20 and be taken for control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // Copies what follows the last escape, or the whole text when nothing needed one.
    out.append(s.data() + run, s.size() - run);
}

inline std::string escaped(std::string_view s) {
    std::string out;
    // An eighth more than the input leaves room for common escapes; text that needs more just
    // makes the string grow.
    out.reserve(s.size() + s.size() / 8);
    appendEscaped(out, s);
    return out;
}

// Civil date of a day count since 1970-01-01.
inline void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to March 1 of year 0. With years starting in March the leap day is the last day
    // of a year and does not shift the months after it. For 2026-01-01, day 20454, the sum is
    // 739922.
    days += 719468;
    // The calendar repeats every 400 years, which are 146097 days. Division truncates toward zero,
    // so negative counts are lowered first to round down. 739922 gives era 5 and leaves day 9437
    // in it.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that 365 divides evenly into years: 9437 gives
    // year 25 of the era, and the next line gives day 306 of that year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, each five months have 153 days, so month and day follow without a table: day
    // 306 gives month 10, counted from March as 0, and day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 0 to 9 are March to December, 10 and 11 are January and February of the following
    // civil year, which the next line adds: 25 + 5 * 400 + 1 = 2026.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// UTC with milliseconds. Division and remainder split the time correctly only from 1970 on,
// because they would round a negative time toward zero; the writer's clock starts in 2026.
inline std::string rfc3339(std::int64_t unixMillis) {
    int y;
    unsigned mo, d;
    const std::int64_t seconds = unixMillis / 1000;
    civil(seconds / 86400, y, mo, d);
    const auto sod = seconds % 86400;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, mo, d, int(sod / 3600), int(sod / 60 % 60),
                  int(sod % 60), int(unixMillis % 1000));
    return buf;
}

// "Monday, Jan 5, 2026, 3:07 PM (UTC+8)" for a local offset in hours.
inline std::string cursorTime(std::int64_t unixMillis, int offsetHours) {
    // The offset is added before the split into days, so the date and the weekday are the local
    // ones too: 23:00 UTC at +8 is shown as 7:00 AM of the next day.
    const std::int64_t local = unixMillis / 1000 + offsetHours * 3600;
    int y;
    unsigned mo, d;
    const std::int64_t days = local / 86400;
    civil(days, y, mo, d);
    // Printed on a twelve-hour clock below: hour 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3
    // PM.
    const int h = int(local % 86400 / 3600), mi = int(local % 3600 / 60);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s, %s %u, %d, %d:%02d %s (UTC%s%d)",
                  weekdays[static_cast<std::size_t>(days % 7)].data(), months[mo - 1].data(), d, y,
                  h % 12 == 0 ? 12 : h % 12, mi, h < 12 ? "AM" : "PM", offsetHours < 0 ? "-" : "+",
                  offsetHours < 0 ? -offsetHours : offsetHours);
    return buf;
}

} // namespace detail

// Owns the options and the two pools the logs are cut from. After construction nothing changes
// them, so the const methods return the same result each time they are called with the same
// arguments.
class LogCorpus {
public:
    explicit LogCorpus(Options options) : options_(options) {
        // The pools have a generator of their own. file() does not continue it but seeds a new
        // one, which keeps each log independent of the others.
        Random random(options.seed ^ 0x5EEDull);
        // Prose and code, with multi-byte text, to slice payloads from.
        while (pool_.size() < (2u << 20)) {
            // Two lines in five are code, the others sentences of 3 to 18 words. Each ends in a
            // line feed, so slices hold raw line feeds and must be escaped before they go into a
            // record.
            if (random.chance(0.4)) {
                pool_ += random.pick(detail::codeLines);
            } else {
                const auto n = random.range(3, 18);
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (i) pool_ += ' ';
                    pool_ += random.pick(detail::words);
                }
                pool_ += '.';
            }
            pool_ += '\n';
        }
        static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Stands in for encrypted contents and signatures. Its characters need no escaping in
        // JSON, so blob() can cut at any byte.
        base64_.resize(1u << 20);
        for (auto& c : base64_) c = b64[random.next() % 64];
    }

    // The number of logs, not of bytes; file() takes indexes below it.
    std::size_t size() const { return options_.files; }

    // Makes one log from scratch, and the same one for the same index each time. The index is not
    // checked against size().
    File file(std::size_t index) const {
        // Seed and index are multiplied by different constants, so that a step in one does not
        // merely look like a step in the other.
        Random random(options_.seed * 0x100000001B3ull + index * 0x9E3779B97F4A7C15ull + 1);
        // The first draw of each log decides its agent. Changing the shares therefore turns some
        // logs into another agent's and leaves the choice for the rest as it was.
        const double roll = random.unit();
        const Agent agent = roll < options_.codexBelow    ? Agent::codex
                            : roll < options_.claudeBelow ? Agent::claude
                                                          : Agent::cursor;
        // The average size of a log. Zero files count as one here to avoid dividing by zero.
        const double share =
            static_cast<double>(options_.totalBytes) / static_cast<double>(std::max<std::size_t>(options_.files, 1));
        // A log ends after the record that reaches its target; the factors
        // bring the mean back to the requested size.
        const double overshoot = agent == Agent::claude ? 0.66 : agent == Agent::codex ? 0.92 : 1.0;
        // The last factor runs from 0.25 to 1.75 with a mean of 1, so sizes vary while their sum
        // stays near the goal. With 64 MiB over 128 logs the average is 512 KiB, and a Claude Code
        // target lies between about 84 and 591 KiB.
        const auto target = static_cast<std::size_t>(share * overshoot * (0.25 + 1.5 * random.unit()));
        // The writer borrows the generator and makes a single log, since finish() moves its buffer
        // out.
        Writer w(*this, random, target, index);
        switch (agent) {
        case Agent::codex:
            return w.codex();
        case Agent::claude:
            return w.claude();
        case Agent::cursor:
            return w.cursor();
        }
        // Reached only for an agent value outside the three cases; the log is then empty.
        return {};
    }

    // Writes every log below `directory`; the bytes written. Throws
    // std::runtime_error naming the file it could not write.
    std::uint64_t writeTo(const std::string& directory) const {
        std::uint64_t written = 0;
        for (std::size_t i = 0; i < size(); ++i) {
            // Made, written and dropped one at a time, so memory holds one log and not the whole
            // corpus.
            const File made = file(i);
            const std::filesystem::path path = std::filesystem::path(directory) / made.relativePath;
            std::error_code error;
            // The error is not looked at here: if the folder is missing the stream below fails to
            // open, and that is what gets reported.
            std::filesystem::create_directories(path.parent_path(), error);
            std::ofstream stream(path, std::ios::binary | std::ios::trunc);
            stream.write(made.bytes.data(), static_cast<std::streamsize>(made.bytes.size()));
            // A stream that failed to open stays failed through write(), so one test covers both.
            // Logs written before the failure remain on disk.
            if (!stream) throw std::runtime_error("cannot write " + path.string());
            written += made.bytes.size();
        }
        return written;
    }

    // The agent's root below the corpus directory.
    static std::string_view folder(Agent agent) {
        // The paths that codex(), claude() and cursor() build must start with these names, or
        // readByObserver() rejects them and finish() throws.
        switch (agent) {
        case Agent::codex:
            return "codex";
        case Agent::claude:
            return "claude";
        case Agent::cursor:
            return "cursor";
        }
        return "";
    }

    // Whether the agent's observer, given its folder as root, reads the log
    // at `relativePath` (below the corpus directory).
    static bool readByObserver(Agent agent, std::string_view relativePath) {
        const std::string root(folder(agent));
        // The slash is part of the comparison, so a folder whose name merely starts with the
        // agent's does not match.
        if (!relativePath.starts_with(root + "/")) return false;
        // Slashes in the whole path, which is how many levels the file lies below the agent's
        // folder: codex/2026/01/05/name.jsonl has 4.
        const auto depth = static_cast<std::size_t>(std::count(relativePath.begin(), relativePath.end(), '/'));
        return LogLayout(agent, root).readsFile(relativePath, depth);
    }

private:
    // A call's arguments and an operator's operands may be evaluated in any
    // order, and GCC and clang pick differently; so every value a record
    // draws is a statement of its own. Where a record draws several, they
    // come last to first, which keeps the corpus each seed made before.
    class Writer {
    public:
        // The floor of 512 bytes makes full() false at first, so even a tiny target yields a log
        // with content, and finish() has enough bytes to cut.
        Writer(const LogCorpus& corpus, Random& random, std::size_t target, std::size_t index)
            : c_(corpus), r_(random), target_(std::max<std::size_t>(target, 512)), index_(index) {
            // The session starts at a random millisecond within 300 days from 2026-01-01 UTC.
            clock_ = 1767225600000ll + static_cast<std::int64_t>(r_.range(0, 300ull * 86400 * 1000));
            const bool noise = c_.options_.noise;
            // With noise off these draws are skipped altogether, so one seed gives different logs
            // with and without noise, not the same logs with and without damage.
            crlf_ = noise && r_.chance(0.05);
            cutLast_ = noise && r_.chance(0.10);
            corrupt_ = noise && r_.chance(0.02);
            huge_ = noise && r_.chance(0.012);
            // Room for the target, the near-limit line if there is one, and the record that passes
            // the target, to avoid copying a large buffer late. A longer log still grows it.
            out_.reserve(target_ + (huge_ ? (1u << 20) : 0) + 65536);
        }

        // One session_meta record, then whole turns: context, prompt, steps of reasoning, tool
        // call and token count, an answer, and how the turn ended. The size is checked between
        // turns and between steps, so a turn once begun still gets its answer.
        File codex() {
            const std::string id = uuid();
            // Taken before the clock first moves, so folder and file name carry the session's
            // start, a little earlier than the times inside the first record.
            const std::string stamp = detail::rfc3339(clock_);
            int y;
            unsigned mo, d;
            detail::civil(clock_ / 86400000, y, mo, d);
            char dir[48];
            std::snprintf(dir, sizeof dir, "%04d/%02u/%02u", y, mo, d);
            // The first 19 characters drop the milliseconds and the Z. With the colons replaced,
            // 2026-01-05T15:07:09 gives a name starting rollout-2026-01-05T15-07-09.
            std::string name = "rollout-" + stamp.substr(0, 19) + "-" + id;
            std::replace(name.begin(), name.end(), ':', '-');

            const bool subagent = r_.chance(0.03);
            // Decided once per log: a fifth of the logs have no task_started records and, further
            // down, often no record of a turn's end.
            const bool turns = r_.chance(0.8);
            const std::string cwd = "/home/dev/work/" + std::string(r_.pick(detail::projects));
            const std::string branch(r_.pick(detail::branches));
            const std::string commit = hex(40);
            const std::string instructions = prose(2000, 9000);
            // Two statements, because each now() moves the clock: the session's own time has to be
            // earlier than the time its record was written.
            const std::string started = now();
            const std::string written = now();
            line("{\"timestamp\":\"" + written + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + id +
                 "\",\"timestamp\":\"" + started + "\",\"cwd\":\"" + cwd +
                 "\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\",\"instructions\":\"" + instructions +
                 "\",\"source\":" + (subagent ? "{\"subagent\":{\"thread_spawn\":{\"depth\":1}}}" : "\"cli\"") +
                 ",\"git\":{\"commit_hash\":\"" + commit + "\",\"branch\":\"" + branch +
                 "\",\"repository_url\":\"git@example.org:dev/rede.git\"}}}");
            int turn = 0;
            while (!full()) {
                ++turn;
                const std::string turnID = uuid();
                line(rec("turn_context", "{\"cwd\":\"" + cwd +
                                             "\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":"
                                             "\"workspace-write\",\"network_access\":false},\"model\":\"gpt-5-codex\","
                                             "\"effort\":\"medium\",\"summary\":\"auto\"}"));
                // The first turn gets an injected message, later ones one time in ten. It has the
                // same role and shape as a real prompt, so only its text tells them apart.
                if (turn == 1 || r_.chance(0.1))
                    line(rec(
                        "response_item",
                        "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"" +
                            detail::escaped(detail::injected[r_.next() % 3]) + "\"}]}"));
                if (turns)
                    line(rec("event_msg", "{\"type\":\"task_started\",\"turn_id\":\"" + turnID +
                                              "\",\"started_at\":\"" + now() + "\",\"model_context_window\":272000}"));
                // Drawn once and written twice, as a response item and as an event, so a reader
                // that counts both would see two prompts.
                const std::string prompt = promptText();
                line(rec("response_item",
                         "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"" +
                             prompt + "\"}]}"));
                line(rec("event_msg", "{\"type\":\"user_message\",\"message\":\"" + prompt + "\",\"images\":[]}"));
                const auto steps = r_.range(1, 24);
                // Stops early when the log is full; the answer and the ending after the loop are
                // written all the same.
                for (std::uint64_t s = 0; s < steps && !full(); ++s) {
                    const std::string encrypted = blob(800, 12000);
                    const std::string summary = prose(40, 400);
                    line(rec("response_item",
                             "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":\"" + summary +
                                 "\"}],\"content\":null,\"encrypted_content\":\"" + encrypted + "\"}"));
                    line(rec("event_msg", "{\"type\":\"agent_reasoning\",\"text\":\"" + prose(40, 400) + "\"}"));
                    codexTool();
                    // Numbers drawn independently: the total is not the sum of input and output
                    // tokens.
                    const auto usedPercent = r_.range(0, 100);
                    const auto totalTokens = r_.range(1000, 900000);
                    const auto outputTokens = r_.range(10, 9000);
                    const auto inputTokens = r_.range(1000, 900000);
                    line(rec("event_msg",
                             "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" +
                                 std::to_string(inputTokens) +
                                 ",\"cached_input_tokens\":0,\"output_tokens\":" + std::to_string(outputTokens) +
                                 ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(totalTokens) +
                                 "},\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":" +
                                 std::to_string(usedPercent) + ".0,\"window_minutes\":300}}}"));
                }
                const std::string answer = prose(100, 3000);
                line(rec("event_msg", "{\"type\":\"agent_message\",\"message\":\"" + answer + "\"}"));
                line(rec(
                    "response_item",
                    "{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":\"" +
                        answer + "\"}]}"));
                // One draw decides the ending: 6% are interrupted and 1% fail. The rest complete
                // in logs with task_started; in the others only draws below 0.5 do, so half of
                // their turns simply stop after the answer.
                const double end = r_.unit();
                if (end < 0.06) {
                    line(rec("event_msg",
                             "{\"type\":\"turn_aborted\",\"turn_id\":\"" + turnID + "\",\"reason\":\"interrupted\"}"));
                    // An interruption leaves two traces, the event and this message in the user's
                    // role, which is not a prompt.
                    line(rec(
                        "response_item",
                        "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"" +
                            detail::escaped(detail::injected[9]) + "\"}]}"));
                } else if (end < 0.07) {
                    line(rec("event_msg", "{\"type\":\"task_failed\",\"turn_id\":\"" + turnID + "\"}"));
                } else if (turns || end < 0.5) {
                    line(rec("event_msg", "{\"type\":\"task_complete\",\"turn_id\":\"" + turnID +
                                              "\",\"last_agent_message\":\"" + prose(20, 200) + "\"}"));
                }
            }
            // The session id is the whole file stem with its rollout prefix and time, not the bare
            // id in the session_meta record.
            return finish(Agent::codex, "codex/" + std::string(dir) + "/" + name + ".jsonl", name);
        }

        // Turns of a prompt, steps with tool calls and an ending, with a summary record in front
        // of half the logs. The working directory, branch, session and version are set first
        // because claudeHead() puts them into every record it starts.
        File claude() {
            const std::string session = uuid();
            const std::string project = std::string(r_.pick(detail::projects));
            cwd_ = "/home/dev/work/" + project;
            branch_ = std::string(r_.pick(detail::branches));
            session_ = session;
            // Most logs are of the current shape: every assistant record
            // streamed with a null stop reason, the turn ended by a
            // turn-duration system record. The rest end turns with "end_turn",
            // some of them followed by a turn duration as well.
            streamed_ = r_.chance(0.7);
            // Streamed logs take a 2.1 version and the others a 2.0 one, so version and shape
            // agree within a log.
            version_ =
                streamed_ ? "2.1." + std::to_string(r_.range(20, 45)) : "2.0." + std::to_string(r_.range(10, 76));
            const bool oldDurations = !streamed_ && r_.chance(0.3);
            if (r_.chance(0.5)) {
                // A new id that belongs to no record in this log.
                const std::string leaf = uuid();
                line("{\"type\":\"summary\",\"summary\":\"" + prose(20, 80) + "\",\"leafUuid\":\"" + leaf + "\"}");
            }
            while (!full()) {
                // Injected text comes before the prompt as a user record of its own. Only the one
                // starting with "Caveat" carries the meta flag; the others must be told from
                // prompts by their text.
                if (r_.chance(0.15)) {
                    const std::string_view text = detail::injected[3 + r_.next() % 6];
                    claudeUser(detail::escaped(text), text.starts_with("Caveat"));
                }
                claudeUser(promptText(), false);
                // The clock now stands at the time of the prompt's record, since writing it moved
                // the clock. Turn durations count from here, not from an injected message before
                // it.
                turnStart_ = clock_;
                // When the user stopped a tool call, the turn ends there: no answer, no duration
                // and no compact summary follow.
                if (!claudeSteps(r_.range(1, 30))) continue;
                // 2% of the remaining turns end in an API error and 3% in an interruption, both
                // without a duration record; the rest end with an answer in the log's shape.
                const double end = r_.unit();
                if (end < 0.02) {
                    claudeAssistant(
                        "[{\"type\":\"text\",\"text\":\"API Error: 529 "
                        "{\\\"type\\\":\\\"error\\\",\\\"error\\\":{\\\"type\\\":\\\"overloaded_error\\\"}}\"}]",
                        streamed_ ? "null" : "\"stop_sequence\"", ",\"isApiErrorMessage\":true");
                } else if (end < 0.05) {
                    claudeUser("[Request interrupted by user]", false);
                } else if (streamed_) {
                    // The final answer is a response of its own, so it must not share ids with the
                    // last step's tool call.
                    claudeResponse();
                    claudeAssistant("[{\"type\":\"text\",\"text\":\"" + prose(50, 2500) + "\"}]", "null");
                    // A stop hook may send the turn on; its summary is written either way.
                    while (r_.chance(0.25)) {
                        // A full log lets no hook continue the turn, which keeps this loop from
                        // running on past the target.
                        const bool goesOn = r_.chance(0.3) && !full();
                        claudeStopHook(goesOn);
                        if (!goesOn) break;
                        // The hook's feedback has the user's role but is marked meta: it continues
                        // the turn and starts no new one, so turnStart_ stays.
                        claudeUser(detail::escaped("Stop hook feedback:\n" + std::string(slice(r_.logSize(40, 400)))),
                                   true);
                        if (!claudeSteps(r_.range(1, 4))) break;
                        claudeResponse();
                        claudeAssistant("[{\"type\":\"text\",\"text\":\"" + prose(50, 800) + "\"}]", "null");
                    }
                    // Written after all the hook rounds, so the duration covers them as well.
                    claudeTurnDuration();
                } else {
                    claudeAssistant("[{\"type\":\"text\",\"text\":\"" + prose(50, 2500) + "\"}]", "\"end_turn\"");
                    if (oldDurations) claudeTurnDuration();
                }
                // Lies between two turns. Like a prompt it is a user record, told apart by its
                // flag.
                if (r_.chance(0.02)) {
                    const std::string summary = prose(500, 4000);
                    line(claudeHead("user", uuid()) +
                         ",\"isCompactSummary\":true,\"message\":{\"role\":\"user\",\"content\":\"This session is "
                         "being continued from a previous conversation. " +
                         summary + "\"}}");
                }
            }
            // The folder is the working directory with its slashes replaced: /home/dev/work/rede
            // becomes -home-dev-work-rede.
            std::string folder = cwd_;
            std::replace(folder.begin(), folder.end(), '/', '-');
            return finish(Agent::claude, "claude/" + folder + "/" + session + ".jsonl", session);
        }

        // Records here have no ids, times or turn ends; the only times are the ones written into
        // the prompt text, and a turn ends where the next user record begins.
        File cursor() {
            const std::string id = uuid();
            // Half the logs lie in a folder named after their own id, the others directly in
            // agent-transcripts, which gives two path depths.
            const bool nested = r_.chance(0.5);
            const bool timed = r_.chance(0.85);
            // From -8 to 12 hours, one offset for the whole log.
            const int offset = static_cast<int>(r_.range(0, 20)) - 8;
            while (!full()) {
                // Already escaped text: the literals hold a backslash and an n, not a line feed,
                // because the record below inserts the text as it is.
                std::string text =
                    "<user_info>\\nOS Version: linux 6.1.0\\nShell: /bin/bash\\nWorkspace Path: /home/dev/work/" +
                    std::string(r_.pick(detail::projects)) + "\\n</user_info>\\n";
                // Even in a log with times, one prompt in twenty has none.
                if (timed && !r_.chance(0.05))
                    text += "<timestamp>" + detail::cursorTime(clock_, offset) + "</timestamp>\\n";
                if (r_.chance(0.05))
                    text += "<user_query>\\nThe background shell command finished.\\n</user_query>";
                else
                    text += "<user_query>\\n" + promptText() + "\\n</user_query>";
                line("{\"role\":\"user\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}]}}");
                const auto replies = r_.range(1, 12);
                for (std::uint64_t i = 0; i < replies && !full(); ++i) {
                    // The upper bound is drawn before prose() draws, as an argument is complete
                    // before the call. One reply in ten may reach 60000 characters before
                    // escaping, scaled by bulk.
                    line("{\"role\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" +
                         prose(100, r_.chance(0.1) ? 60000 : 6000) + "\"}]}}");
                    // The reply carries no time, but the clock must move so that the next prompt's
                    // time is later.
                    tick();
                }
            }
            const std::string folder =
                "home-dev-work-" + std::string(r_.pick(detail::projects)) + "/agent-transcripts/";
            return finish(Agent::cursor, "cursor/" + folder + (nested ? id + "/" : "") + id + ".jsonl", id);
        }

    private:
        // Looks at what is already written, so a log passes its target by at most what its caller
        // writes between two checks.
        bool full() const { return out_.size() >= target_; }
        // From 50 ms to 90 s, with short gaps far more frequent than long ones.
        void tick() { clock_ += static_cast<std::int64_t>(r_.logSize(50, 90000)); }
        // Every call moves the clock forward, so times rise in the order of the calls. Call it
        // once for each time a record shows, and in the order those times should have.
        std::string now() {
            tick();
            return detail::rfc3339(clock_);
        }
        // At least 1, even for a tiny bulk, because logSize() divides by its lower bound.
        std::size_t scaled(std::size_t n) const {
            return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * c_.options_.bulk));
        }

        // The record must hold no raw line feed, or it would become two lines. The line ending is
        // chosen once per log, so a CRLF log uses it throughout.
        void line(std::string_view record) {
            out_ += record;
            out_ += crlf_ ? "\r\n" : "\n";
        }
        // The payload goes in as finished JSON. It is built before this call draws the time, so a
        // time inside the payload is earlier than the record's own.
        std::string rec(std::string_view type, std::string_view payload) {
            std::string s = "{\"timestamp\":\"" + now() + "\",\"type\":\"";
            s += type;
            s += "\",\"payload\":";
            s += payload;
            s += '}';
            return s;
        }

        // Groups of 8, 4, 4, 4 and 12 digits out of a single 32-digit draw.
        std::string uuid() {
            const std::string h = hex(32);
            return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
                   h.substr(20, 12);
        }
        std::string hex(std::size_t n) {
            static constexpr char digits[] = "0123456789abcdef";
            std::string s(n, '0');
            for (auto& ch : s) ch = digits[r_.next() % 16];
            return s;
        }

        // A slice of the pool, on character boundaries, JSON-escaped.
        std::string prose(std::size_t lo, std::size_t hi) {
            // The bounds count bytes before escaping, so the result can be longer than hi.
            return detail::escaped(slice(r_.logSize(scaled(lo), scaled(hi))));
        }
        // A view into the corpus's pool, without a copy and not yet escaped. Cutting at most half
        // the pool leaves many places for a slice to start.
        std::string_view slice(std::size_t n) {
            const std::string& pool = c_.pool_;
            n = std::min(n, pool.size() / 2);
            std::size_t start = r_.next() % (pool.size() - n);
            // Moves forward past UTF-8 continuation bytes, those of the form 10xxxxxx. Both ends
            // pass through it, so no character is split; a slice can therefore differ from n by a
            // few bytes.
            auto boundary = [&](std::size_t i) {
                while (i < pool.size() && (static_cast<unsigned char>(pool[i]) & 0xC0) == 0x80) ++i;
                return i;
            };
            start = boundary(start);
            const std::size_t end = boundary(start + n);
            return std::string_view(pool).substr(start, end - start);
        }
        // Capped at the pool's length; a blob of exactly that length can only start at 0, which
        // the + 1 allows.
        std::string blob(std::size_t lo, std::size_t hi) {
            const std::size_t n = std::min(r_.logSize(scaled(lo), scaled(hi)), c_.base64_.size());
            return c_.base64_.substr(r_.next() % (c_.base64_.size() - n + 1), n);
        }

        // Tool output sizes: mostly small, some large, rarely one near the 1 MiB line limit.
        std::size_t outputSize() {
            // Holds the near-limit line back until a third of the target is written, so that it
            // falls inside the log, and lets it happen only once.
            if (huge_ && !hugeDone_ && out_.size() > target_ / 3) {
                hugeDone_ = true;
                return 0; // the caller makes the near-limit line
            }
            // One output in 25 comes from the large range of 65536 to 400000 bytes, the others
            // from 40 to 24000, both scaled by bulk.
            const std::size_t size =
                r_.chance(0.04) ? r_.logSize(scaled(65536), scaled(400000)) : r_.logSize(scaled(40), scaled(24000));
            // The unscaled case skips the cap below. In the Claude-heavy shape a drawn 300000
            // triples to 900000 and is then cut to 484288.
            if (c_.options_.toolOutputs == 1.0) return size;
            // Past the pool's length the slice would come back shorter.
            return std::min<std::size_t>(static_cast<std::size_t>(static_cast<double>(size) * c_.options_.toolOutputs),
                                         (1u << 20) / 2 - 40000);
        }
        // Returns escaped text that can go straight into a record; escaping it again would show
        // the backslashes. Three prompts in ten have a piece of the pool pasted below them.
        std::string promptText() {
            std::string p = std::string(r_.pick(detail::prompts));
            if (r_.chance(0.3)) p += "\n\n" + std::string(slice(r_.logSize(40, 2000)));
            return detail::escaped(p);
        }

        // Writes one call and its output, joined by the call id: 6% plans, 2% patches, 0.5%
        // questions to the user and the rest shell commands. Only the shell branch asks for an
        // output size, so the near-limit line comes from there.
        void codexTool() {
            const std::string call = "call_" + hex(24);
            const double kind = r_.unit();
            if (kind < 0.06) {
                std::string plan = "{\"explanation\":\"" + prose(10, 100) + "\",\"plan\":[";
                const auto n = r_.range(1, 7);
                // Between 0 and n - 1, so exactly one step is in progress. With n = 4 and done = 2
                // the steps read completed, completed, in_progress, pending.
                const auto done = r_.range(0, n - 1);
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (i) plan += ',';
                    plan += "{\"step\":\"" + prose(10, 60) + "\",\"status\":\"" +
                            (i < done    ? "completed"
                             : i == done ? "in_progress"
                                         : "pending") +
                            "\"}";
                }
                plan += "]}";
                // The arguments are JSON inside a JSON string, so the plan, whose texts are
                // already escaped, is escaped a second time as a whole.
                line(rec("response_item", "{\"type\":\"function_call\",\"name\":\"update_plan\",\"arguments\":\"" +
                                              detail::escaped(plan) + "\",\"call_id\":\"" + call + "\"}"));
                line(rec("response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + call +
                                              "\",\"output\":\"Plan updated\"}"));
                return;
            }
            if (kind < 0.08) {
                line(rec("response_item",
                         "{\"type\":\"custom_tool_call\",\"status\":\"completed\",\"call_id\":\"" + call +
                             "\",\"name\":\"apply_patch\",\"input\":\"" +
                             detail::escaped("*** Begin Patch\n*** Update File: src/main.cpp\n@@\n" +
                                             std::string(slice(r_.logSize(scaled(200), scaled(20000)))) +
                                             "*** End Patch") +
                             "\"}"));
                line(rec(
                    "response_item",
                    "{\"type\":\"custom_tool_call_output\",\"call_id\":\"" + call +
                        "\",\"output\":\"{\\\"output\\\":\\\"Success. Updated the following files:\\\\nM "
                        "src/"
                        "main.cpp\\\\n\\\",\\\"metadata\\\":{\\\"exit_code\\\":0,\\\"duration_seconds\\\":0.0}}\"}"));
                return;
            }
            if (kind < 0.085) {
                line(
                    rec("response_item", "{\"type\":\"function_call\",\"name\":\"request_user_input\",\"arguments\":\"{"
                                         "\\\"questions\\\":[{\\\"question\\\":\\\"Proceed?\\\"}]}\",\"call_id\":\"" +
                                             call + "\"}"));
                line(rec("response_item",
                         "{\"type\":\"function_call_output\",\"call_id\":\"" + call + "\",\"output\":\"yes\"}"));
                return;
            }
            // The command is a string within JSON within a string, hence two rounds of escaping: a
            // quote becomes a backslash and a quote, then three backslashes and a quote. Literal
            // parts of the arguments carry one round by hand.
            line(rec("response_item",
                     "{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\","
                     "\\\"-lc\\\",\\\"" +
                         detail::escaped(detail::escaped(std::string(slice(r_.logSize(10, 200))))) +
                         "\\\"],\\\"workdir\\\":\\\"/home/dev/work\\\",\\\"timeout_ms\\\":120000}\",\"call_id\":\"" +
                         call + "\"}"));
            std::size_t size = outputSize();
            if (size == 0) {
                // Fill one line up to just under 1 MiB, escaping included.
                const std::string head =
                    "{\"timestamp\":\"" + now() +
                    "\",\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\",\"call_id\":\"" +
                    call + "\",\"output\":\"";
                // What is left for the body after the head, with 64 to 4096 bytes of slack that
                // also cover the closing characters.
                const std::size_t room = (1u << 20) - r_.range(64, 4096) - head.size() - 2;
                std::string body;
                // Escaping lengthens each piece, so the body is filled until it reaches the room
                // and then trimmed back by bytes.
                while (body.size() < room)
                    body += detail::escaped(slice(std::min<std::size_t>(65536, room - body.size())));
                while (body.size() > room) body.pop_back();
                // Trimming by bytes can split an escape or a character. Removing backslashes and
                // bytes from 0x80 up at the end leaves a valid string, at the cost of a few bytes.
                while (!body.empty() && (body.back() == '\\' || (static_cast<unsigned char>(body.back()) & 0x80)))
                    body.pop_back();
                line(head + body + "\"}}");
                return;
            }
            const int exitCode = r_.chance(0.9) ? 0 : 1;
            // The output is escaped here and again with the whole object below, so the line grows
            // well beyond size when the slice holds many quotes or line feeds.
            const std::string inner = "{\"output\":\"" + detail::escaped(slice(size)) +
                                      "\",\"metadata\":{\"exit_code\":" + std::to_string(exitCode) +
                                      ",\"duration_seconds\":0.4}}";
            line(rec("response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + call + "\",\"output\":\"" +
                                          detail::escaped(inner) + "\"}"));
        }

        // Starts a record and leaves its object open; the caller adds its fields and the closing
        // brace. Each call moves the clock and makes this record the parent of the next, so call
        // it once per record, in writing order. The first record has a null parent.
        std::string claudeHead(std::string_view type, const std::string& id) {
            std::string s = "{\"parentUuid\":";
            s += parent_.empty() ? "null" : "\"" + parent_ + "\"";
            s += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" + cwd_ + "\",\"sessionId\":\"" +
                 session_ + "\",\"version\":\"" + version_ + "\",\"gitBranch\":\"" + branch_ + "\",\"type\":\"";
            s += type;
            s += "\",\"uuid\":\"" + id + "\",\"timestamp\":\"" + now() + "\"";
            parent_ = id;
            return s;
        }
        // Takes text that is already escaped. The meta flag marks records the user did not type.
        void claudeUser(const std::string& escapedText, bool meta) {
            line(claudeHead("user", uuid()) + (meta ? ",\"isMeta\":true" : "") +
                 ",\"message\":{\"role\":\"user\",\"content\":\"" + escapedText + "\"}}");
        }
        // Steps of a turn: thinking, text and a tool call each. False when
        // the user stopped a tool call, which ends the turn.
        bool claudeSteps(std::uint64_t steps) {
            for (std::uint64_t s = 0; s < steps && !full(); ++s) {
                // New ids for each step; in a streamed log its thinking, text and tool call then
                // share them.
                claudeResponse();
                if (r_.chance(0.5)) {
                    const std::string signature = blob(300, 1200);
                    claudeAssistant("[{\"type\":\"thinking\",\"thinking\":\"" + prose(200, 8000) +
                                        "\",\"signature\":\"" + signature + "\"}]",
                                    "null");
                }
                if (r_.chance(0.3))
                    claudeAssistant("[{\"type\":\"text\",\"text\":\"" + prose(50, 1500) + "\"}]", "null");
                claudeTool();
                // The interruption comes after the tool's result, so even a stopped call has an
                // answer in the log.
                if (r_.chance(0.02)) {
                    claudeUser("[Request interrupted by user for tool use]", false);
                    return false;
                }
                if (r_.chance(0.03)) claudeSidechain();
            }
            return true;
        }
        // One model response: streamed logs write each of its blocks as a
        // record of its own under the same message and request ids.
        void claudeResponse() {
            messageID_ = "msg_" + hex(24);
            requestID_ = "req_" + hex(24);
        }
        // Both outcomes write the same record: a hook that sends the turn on shows an error text
        // and output, one that lets it end shows neither.
        void claudeStopHook(bool goesOn) {
            const std::string toolUse = uuid();
            const std::string errors = goesOn ? "[\"" + prose(20, 300) + "\"]" : std::string("[]");
            line(claudeHead("system", uuid()) +
                 ",\"subtype\":\"stop_hook_summary\",\"hookCount\":1,\"hookInfos\":[{\"command\":\"$HOME/.hooks/"
                 "check.sh\"}],"
                 "\"hookErrors\":" +
                 errors +
                 ",\"preventedContinuation\":false,\"stopReason\":\"\",\"hasOutput\":" + (goesOn ? "true" : "false") +
                 ",\"level\":\"suggestion\",\"isMeta\":false,\"toolUseID\":\"" + toolUse + "\"}");
        }
        void claudeTurnDuration() {
            // A statement of its own, because claudeHead() moves the clock: the duration must be
            // read afterwards to reach up to this record's time. A prompt at 1000 ms and this
            // record at 61000 ms give 60000.
            std::string head = claudeHead("system", uuid());
            line(head + ",\"subtype\":\"turn_duration\",\"durationMs\":" + std::to_string(clock_ - turnStart_) +
                 ",\"isMeta\":false}");
        }
        // The content is a finished JSON array, and stop is a JSON value, so a word must bring its
        // own quotes while null has none.
        void claudeAssistant(const std::string& content, std::string_view stop, std::string_view extra = "") {
            const auto outputTokens = r_.range(1, 4000);
            const auto cacheRead = r_.range(0, 200000);
            const auto cacheCreation = r_.range(0, 50000);
            const auto inputTokens = r_.range(1, 5000);
            // Records of older logs each get ids of their own; streamed ones reuse those of the
            // last claudeResponse(), which must have run before.
            const std::string message = streamed_ ? messageID_ : "msg_" + hex(24);
            const std::string request = streamed_ ? requestID_ : "req_" + hex(24);
            line(claudeHead("assistant", uuid()) + std::string(extra) + ",\"requestId\":\"" + request +
                 "\",\"message\":{\"id\":\"" + message +
                 "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":" +
                 content + ",\"stop_reason\":" + std::string(stop) +
                 ",\"stop_sequence\":null,\"usage\":{\"input_tokens\":" + std::to_string(inputTokens) +
                 ",\"cache_creation_input_tokens\":" + std::to_string(cacheCreation) +
                 ",\"cache_read_input_tokens\":" + std::to_string(cacheRead) +
                 ",\"output_tokens\":" + std::to_string(outputTokens) + ",\"service_tier\":\"standard\"}}}");
        }
        // Writes the call and, as a user record, its result, joined by the tool id. The tool's
        // name shapes the input; the result differs only for Read.
        void claudeTool() {
            const std::string id = "toolu_" + hex(24);
            const std::string_view name = r_.pick(detail::claudeTools);
            std::string input;
            if (name == "TodoWrite") {
                input = "{\"todos\":[";
                const auto n = r_.range(1, 8);
                // As in a Codex plan, the entry at this index is the one in progress, those before
                // it are completed and those after it pending.
                const auto done = r_.range(0, n - 1);
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (i) input += ',';
                    const std::string activeForm = prose(10, 60);
                    input += "{\"content\":\"" + prose(10, 60) + "\",\"status\":\"" +
                             (i < done    ? "completed"
                              : i == done ? "in_progress"
                                          : "pending") +
                             "\",\"activeForm\":\"" + activeForm + "\"}";
                }
                input += "]}";
            } else if (name == "AskUserQuestion") {
                input = "{\"questions\":[{\"question\":\"Which "
                        "approach?\",\"header\":\"Approach\",\"options\":[{\"label\":\"A\"},{\"label\":\"B\"}],"
                        "\"multiSelect\":false}]}";
            } else if (name == "Edit" || name == "Write") {
                const std::string after = prose(20, 3000);
                input = "{\"file_path\":\"/home/dev/work/src/main.cpp\",\"old_string\":\"" + prose(20, 3000) +
                        "\",\"new_string\":\"" + after + "\"}";
            } else {
                const std::string description = prose(10, 60);
                input = "{\"command\":\"" + prose(10, 200) + "\",\"description\":\"" + description + "\"}";
            }
            claudeAssistant("[{\"type\":\"tool_use\",\"id\":\"" + id + "\",\"name\":\"" + std::string(name) +
                                "\",\"input\":" + input + "}]",
                            streamed_ ? "null" : "\"tool_use\"");
            std::size_t size = outputSize();
            // 484288 bytes, twice 968576, which leaves about 80000 below 1 MiB for escaping and
            // the other fields.
            if (size == 0) size = (1u << 20) / 2 - 40000; // stored twice below, so the line nears 1 MiB
            // Escaped once and used in both places of the record, so they hold the same text.
            const std::string result = detail::escaped(slice(size));
            std::string extra;
            if (name == "Read")
                extra = "{\"type\":\"text\",\"file\":{\"filePath\":\"/home/dev/work/src/main.cpp\",\"content\":\"" +
                        result + "\",\"numLines\":" + std::to_string(r_.range(1, 2000)) +
                        ",\"startLine\":1,\"totalLines\":2000}}";
            else
                extra = "{\"stdout\":\"" + result + "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
            line(claudeHead("user", uuid()) + ",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
                 "\",\"type\":\"tool_result\",\"content\":\"" + result +
                 "\",\"is_error\":false}]},\"toolUseResult\":" + extra + "}");
        }
        void claudeSidechain() {
            std::string s = claudeHead("user", uuid());
            // 19 is the length of the text searched for, quotes included. claudeHead() writes it
            // into every head, so the search finds it.
            s.replace(s.find("\"isSidechain\":false"), 19, "\"isSidechain\":true");
            line(s + ",\"message\":{\"role\":\"user\",\"content\":\"" + promptText() + "\"}}");
        }

        // Applies the damage, checks the path and hands the log over. Corruption comes before the
        // cut, because it looks for a line's end in the second half of the log.
        File finish(Agent agent, std::string path, std::string sessionID) {
            if (corrupt_ && out_.size() > 200) {
                // Cut one record in half, as a crashed writer leaves it.
                std::size_t at = out_.find('\n', out_.size() / 2);
                // Takes 20 bytes out of the record that ends at this line feed, starting 40 before
                // it. The line feed stays, so the neighbouring records remain whole.
                if (at != std::string::npos && at > 100) out_.erase(at - 40, 20);
            }
            if (cutLast_) {
                // Starts before the final line feed, so it finds the end of the line before the
                // last. The log has at least the target's 512 bytes less the 20 removed above, so
                // the subtraction cannot wrap.
                const std::size_t last = out_.rfind('\n', out_.size() - 2);
                const std::size_t lineStart = last == std::string::npos ? 0 : last + 1;
                // Keeps the first half of the last line: with a start at 9000 and a size of 10000,
                // the log ends at 9500, without a line feed.
                out_.resize(lineStart + (out_.size() - lineStart) / 2);
            }
            // A log no observer reads would be parsed by the reference and skipped by the watch.
            if (!readByObserver(agent, path)) throw std::logic_error("generated a log no observer reads: " + path);
            // Moves the buffer out, after which the writer must not be used again.
            return File{agent, std::move(path), std::move(sessionID), std::move(out_)};
        }

        // The corpus and the generator belong to the caller and must outlive the writer, as they
        // do in LogCorpus::file().
        const LogCorpus& c_;
        Random& r_;
        std::size_t target_;
        [[maybe_unused]] std::size_t index_;
        // Unix time in milliseconds; only tick() moves it, and only forward.
        std::int64_t clock_ = 0;
        // Drawn once in the constructor and fixed for the whole log, except hugeDone_, which
        // outputSize() sets when it asks for the near-limit line.
        bool crlf_ = false, cutLast_ = false, corrupt_ = false, huge_ = false, hugeDone_ = false;
        std::string out_;
        // Used by the Claude Code records alone. parent_ holds the id of the last record started
        // and is empty before the first.
        std::string cwd_, branch_, session_, parent_;
        std::string version_, messageID_, requestID_;
        bool streamed_ = false;
        std::int64_t turnStart_ = 0;
    };

    Options options_;
    // Slices are views into this text, so it must not change once the constructor has filled it.
    std::string pool_;
    std::string base64_;
};

} // namespace rede::corpus
