#pragma once

#include "kit/platform/main_queue.hpp"
#include "kit/platform/serial_queue.hpp"
#include "mac/peripheral/keychain_worker.hpp"

#include <functional>

namespace rede {

// The application's keychain worker: one thread of its own, results posted to
// the main queue. `interrupt` makes a call that is still waiting give up; it
// runs when the worker goes, so that quitting never waits on a keyring.
class KeychainThread final : public KeychainWorker {
public:
    KeychainThread(MainQueue& main, std::function<void()> interrupt) : main_(main), interrupt_(std::move(interrupt)) {}
    ~KeychainThread() override;

    KeychainThread(const KeychainThread&) = delete;
    KeychainThread& operator=(const KeychainThread&) = delete;

    void run(std::function<void()> job, std::function<void()> done) override;

private:
    MainQueue& main_;
    std::function<void()> interrupt_;
    SerialQueue queue_{"rede-keychain"};
};

} // namespace rede
