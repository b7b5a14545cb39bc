#pragma once

#include "bluez/support/child_process.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace rede::test {

// The fake bluetoothd in its own process (tests/bluez/fake), driven line by
// line while the Qt loop keeps running our side of the bus.
class FakeBluezProcess {
public:
    // Starts it and waits until it owns org.bluez.
    bool start();
    void stop() { process_.stop(); }

    // Sends one command and runs the loop until its answer: "ok [result]" or
    // "err <error name>"; "timeout" when none came.
    std::string command(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a command without waiting; its answer is in lines() later.
    std::string send(const std::string& command);
    // The answer to a command sent earlier (waits for it).
    std::string answer(const std::string& tag, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs the loop until an event line starting with `prefix` (after
    // "event ") has arrived since the last clearEvents().
    bool waitForEvent(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs the loop until the fake has reported everything the application
    // sent before now: what was not reported then was not sent. False when
    // the round trip failed.
    bool sync();
    // The events since the last clearEvents(), as far as the fake wrote them.
    std::vector<std::string> events();
    void clearEvents() {
        poll();
        firstEvent_ = lines_.size();
    }
    // Every line in the order the fake wrote it, as far as it wrote them.
    const std::vector<std::string>& lines() {
        poll();
        return lines_;
    }
    const std::string& uniqueName() const { return uniqueName_; }

    // Reads what the fake wrote so far.
    void poll();

private:
    ChildProcess process_;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::size_t firstEvent_ = 0;
    std::string uniqueName_;
    unsigned nextTag_ = 0;
};

} // namespace rede::test
