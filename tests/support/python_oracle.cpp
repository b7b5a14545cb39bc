/*
 * Runs a script in a separate python3 process, passing script and input through files in a fresh
 * temporary directory and reading standard output back through a pipe.
 */
#include "python_oracle.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace rede::test::oracle {

namespace {

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

std::string runPython(std::string_view script, std::string_view input) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rede-python-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    const std::filesystem::path dir = pattern;
    writeFile(dir / "script.py", script);
    writeFile(dir / "input", input);

    const std::string command = "python3 '" + (dir / "script.py").string() + "' < '" + (dir / "input").string() + "'";
    std::string output;
    // Stays -1 when popen fails, which the check below treats as a failure.
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        status = pclose(pipe);
    }
    // Cleans up before the status check, so a failing script leaves no directory behind either; a
    // cleanup error does not hide the result.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // This is a wait status, not an exit code: on Linux a script that exits with 1 gives 256 in
    // the message.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("python3 failed (" + std::to_string(status) + "): " + output);
    return output;
}

} // namespace rede::test::oracle
