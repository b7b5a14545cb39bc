#pragma once

#include <functional>

namespace rede {

// Where the keychain's calls run. A Secret Service may hold a call for as
// long as its unlock prompt waits for the user, so the application runs them
// away from the main thread and hears of the outcome there.
class KeychainWorker {
public:
    virtual ~KeychainWorker() = default;

    // Runs `job` away from the main thread, one job at a time in the order
    // given, then `done` on the main thread. `job` must not throw.
    virtual void run(std::function<void()> job, std::function<void()> done) = 0;
};

// Runs each job and its continuation at once on the caller's thread.
class InlineKeychainWorker final : public KeychainWorker {
public:
    void run(std::function<void()> job, std::function<void()> done) override {
        job();
        done();
    }
};

} // namespace rede
