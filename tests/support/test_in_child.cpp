/*
 * Starts the running test binary again with a gtest filter, waits for it to end, and hands back
 * its exit code and everything it wrote to standard error. The child's standard error goes to a
 * file in a scratch directory, which has to outlive both the child and the read at the end.
 */
#include "support/test_in_child.hpp"

#include "support/scratch_directory.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace rede::test {

ChildOutcome runTestInChild(std::string_view test, const std::vector<std::string>& environment) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> arguments{program, "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=" + std::string(test)};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("QT_LOGGING_RULES=")) variables.emplace_back(variable);
    }
    // Inherited QT_LOGGING_RULES were dropped above, so a value passed by the caller is the one
    // the child sees.
    variables.insert(variables.end(), environment.begin(), environment.end());

    // These pointers reach into the strings above, so neither vector may change until posix_spawn
    // has returned. Both arrays end in a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    ScratchDirectory scratch;
    const std::string errors = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildOutcome outcome;
    // A failed spawn leaves no child to wait for; the caller gets exit code -1 and empty text.
    if (failed) return outcome;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.standardError = readAll(errors);
    return outcome;
}

} // namespace rede::test
