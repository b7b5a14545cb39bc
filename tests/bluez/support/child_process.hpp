#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rede::test {

// A program we start in a process group of its own, with pipes to its stdin
// and from its stdout. It dies with us (PR_SET_PDEATHSIG) and is stopped with
// its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    bool start(const std::vector<std::string>& argv);
    void stop();
    bool running() const;
    // Sends a signal to it (SIGSTOP and SIGCONT freeze and thaw it).
    void signal(int number) const;

    int input() const { return input_; }   // write end of its stdin
    int output() const { return output_; } // read end of its stdout, non-blocking

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

} // namespace rede::test
