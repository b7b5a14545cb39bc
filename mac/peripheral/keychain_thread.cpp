#include "mac/peripheral/keychain_thread.hpp"

namespace rede {

KeychainThread::~KeychainThread() {
    // What is left in the queue then fails at once, and the queue joins.
    if (interrupt_) interrupt_();
}

void KeychainThread::run(std::function<void()> job, std::function<void()> done) {
    queue_.async([&main = main_, job = std::move(job), done = std::move(done)]() mutable {
        job();
        main.post(std::move(done));
    });
}

} // namespace rede
