/*
 * Runs a program as the leader of its own process group and follows it through one pid, one cached
 * exit status and one optional stdout pipe. start ends any earlier child before it forks, so an
 * object holds one group at a time. wait reaps the leader and keeps the result, on which running
 * and stop build. readLine gathers pipe output in buffer_, which carries partial lines from one
 * call to the next.
 */
#include "e2e/group_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace rede::test {

// True means the fork worked, not that the program ran: a failed execve shows up later as exit
// status 127 from wait.
bool GroupProcess::start(const Options& options) {
    stop();
    status_.reset();
    buffer_.clear();
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (options.input && pipe2(input, O_CLOEXEC) != 0) return false;
    if (options.pipeOutput && pipe2(output, O_CLOEXEC) != 0) return false;
    // Built before the fork, so the child allocates nothing; the pointers borrow the strings in
    // options.
    std::vector<char*> args, vars;
    for (const std::string& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& var : options.environment) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setpgid(0, 0);
        // The death signal does not fire for a parent that died before this call, hence the parent
        // check that follows.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        const int log = options.log.empty() ? null : open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // dup2 leaves the new descriptors without close-on-exec, so 0, 1 and 2 survive execve
        // while the originals close.
        dup2(options.input ? input[0] : null, 0);
        dup2(options.pipeOutput ? output[1] : log, 1);
        dup2(log, 2);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    setpgid(pid_, pid_); // also from here, so a signal to the group cannot come too early
    if (options.input) {
        close(input[0]);
        ::signal(SIGPIPE, SIG_IGN);
        (void)!write(input[1], options.input->data(), options.input->size());
        close(input[1]);
    }
    if (options.pipeOutput) {
        // While this copy of the write end stayed open, readLine would never see end of file.
        close(output[1]);
        output_ = output[0];
        fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void GroupProcess::signal(int number) const {
    // A negative pid addresses the group. Without the guard, the idle value -1 would turn into
    // process 1.
    if (pid_ > 0) ::kill(-pid_, number);
}

std::optional<int> GroupProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so later calls answer from here, even after stop has
    // cleared pid_.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // Checked after waitpid, so a zero timeout still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool GroupProcess::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

void GroupProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        if (!wait(std::chrono::milliseconds(0))) {
            signal(SIGTERM);
            if (!wait(grace)) {
                signal(SIGKILL);
                wait(std::chrono::seconds(5));
            }
        }
        // Whatever of the group outlived its leader.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }
    if (output_ >= 0) close(std::exchange(output_, -1));
}

std::optional<std::string> GroupProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text comes first, even with a zero timeout: "a\nb" returns "a" and keeps "b".
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        // At end of file an unfinished last line stays in buffer_ and is not returned.
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, std::size_t(got));
    }
}

} // namespace rede::test
