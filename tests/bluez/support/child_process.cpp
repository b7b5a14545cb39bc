/*
 * Runs a program as a child with its stdin and stdout on pipes, and ends it without leaving a
 * zombie. start() forks and execs, and stop() closes the pipes and reaps the child.
 */
#include "bluez/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace rede::test {

bool ChildProcess::start(const std::vector<std::string>& argv) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
    // but getppid() then differs and the child exits.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0); // a signal meant for the test's group leaves it alone
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    // Reads from the child return at once when it has written nothing.
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    // A child that exited must not kill us when we write to it.
    ::signal(SIGPIPE, SIG_IGN);
    return pid_ > 0;
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

bool ChildProcess::running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void ChildProcess::stop() {
    if (input_ >= 0) close(std::exchange(input_, -1));
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits about a second, 100 times 10 ms. Once the child is reaped, the next waitpid
        // returns -1, so SIGKILL is skipped.
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (output_ >= 0) close(std::exchange(output_, -1));
}

} // namespace rede::test
