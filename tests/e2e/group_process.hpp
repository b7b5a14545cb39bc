#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rede::test {

// A program started in a process group of its own, with exactly the
// environment given. It dies with us (PR_SET_PDEATHSIG); stopping it ends its
// whole group, so helpers it started go with it.
class GroupProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::vector<std::string> environment; // "NAME=value"
        std::string log;                      // stdout and stderr; /dev/null when empty
        std::optional<std::string> input;     // written to its stdin, which is then closed
        bool pipeOutput = false;              // stdout to output() instead of the log
    };

    GroupProcess() = default;
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;
    ~GroupProcess() { stop(); }

    bool start(const Options& options);
    // SIGTERM to the group, then SIGKILL when it lingers.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // A signal to the whole group.
    void signal(int number) const;
    // The exit status once it ended within the timeout: the code, or 128 + signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();

    pid_t pid() const { return pid_; }
    int output() const { return output_; } // read end of its stdout when piped
    // One line of its piped stdout, waiting up to the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    std::string buffer_;
};

} // namespace rede::test
