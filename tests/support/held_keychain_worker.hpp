#pragma once

#include "mac/peripheral/keychain_worker.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace rede::test {

// A keychain that takes its time: jobs wait until the test lets them run,
// each followed by its continuation, as the main queue would deliver it.
class HeldKeychainWorker final : public KeychainWorker {
public:
    void run(std::function<void()> job, std::function<void()> done) override {
        held_.push_back({std::move(job), std::move(done)});
    }

    std::size_t waiting() const { return held_.size(); }

    // Runs the oldest job and its continuation.
    void answerOne() {
        auto [job, done] = std::move(held_.front());
        held_.pop_front();
        job();
        done();
    }
    // Also the jobs the answers give rise to.
    void answerAll() {
        while (!held_.empty()) answerOne();
    }

private:
    std::deque<std::pair<std::function<void()>, std::function<void()>>> held_;
};

} // namespace rede::test
