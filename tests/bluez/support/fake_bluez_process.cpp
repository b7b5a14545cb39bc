/*
 * Drives the fake through its pipes: commands go out as tagged lines, and what it prints is cut
 * into lines_ by poll(). Answers and events share that list; an answer is found by its tag, an
 * event by its position from firstEvent_ on. The waiting methods go through spinUntil, so the Qt
 * loop turns between polls. Lines are only appended until the next start(), which keeps indexes
 * into the list valid.
 */
#include "bluez/support/fake_bluez_process.hpp"

#include "bluez/support/qt_test_loop.hpp"

#include <unistd.h>

namespace rede::test {

bool FakeBluezProcess::start() {
    lines_.clear();
    buffer_.clear();
    firstEvent_ = 0;
    if (!process_.start({REDE_FAKE_BLUEZ})) return false;
    std::size_t ready = 0;
    const bool started = spinUntil([&] {
        poll();
        // ready outlives each pass, so a line already looked at is not checked again.
        for (; ready < lines_.size(); ++ready)
            if (lines_[ready].rfind("ready ", 0) == 0) {
                uniqueName_ = lines_[ready].substr(6);
                return true;
            }
        return false;
    });
    // A client already on the bus may register before the wait ends, so its
    // events can arrive in the same read as "ready"; they still count.
    firstEvent_ = started ? ready + 1 : lines_.size();
    return started;
}

void FakeBluezProcess::poll() {
    if (process_.output() < 0) return;
    char chunk[4096];
    for (ssize_t got; (got = ::read(process_.output(), chunk, sizeof chunk)) > 0;)
        buffer_.append(chunk, std::size_t(got));
    // A line cut off by the read stays in buffer_ until the rest of it arrives.
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        lines_.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
    }
}

// Returns an empty tag when the line could not be written whole.
std::string FakeBluezProcess::send(const std::string& command) {
    const std::string tag = "c" + std::to_string(++nextTag_);
    const std::string line = tag + " " + command + "\n";
    if (::write(process_.input(), line.data(), line.size()) != ssize_t(line.size())) return {};
    return tag;
}

std::string FakeBluezProcess::answer(const std::string& tag, std::chrono::milliseconds timeout) {
    // The space keeps c1 from matching the answer to c10.
    const std::string prefix = tag + " ";
    std::string found;
    spinUntil(
        [&] {
            poll();
            for (const auto& line : lines_)
                if (line.rfind(prefix, 0) == 0) {
                    found = line.substr(prefix.size());
                    return true;
                }
            return false;
        },
        timeout);
    return found.empty() ? "timeout" : found;
}

std::string FakeBluezProcess::command(const std::string& command, std::chrono::milliseconds timeout) {
    const std::string tag = send(command);
    if (tag.empty()) return "timeout";
    return answer(tag, timeout);
}

bool FakeBluezProcess::sync() { return command("sync") == "ok"; }

std::vector<std::string> FakeBluezProcess::events() {
    poll();
    std::vector<std::string> events;
    for (std::size_t i = firstEvent_; i < lines_.size(); ++i)
        if (lines_[i].rfind("event ", 0) == 0) events.push_back(lines_[i].substr(6));
    return events;
}

// A match does not use an event up: one that came before the call satisfies it too, until
// clearEvents() moves firstEvent_ past it.
bool FakeBluezProcess::waitForEvent(const std::string& prefix, std::chrono::milliseconds timeout) {
    return spinUntil(
        [&] {
            poll();
            for (const auto& event : events())
                if (event.rfind(prefix, 0) == 0) return true;
            return false;
        },
        timeout);
}

} // namespace rede::test
