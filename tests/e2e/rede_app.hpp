#pragma once

#include "e2e/group_process.hpp"
#include "e2e/user_session.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rede::test {

// One element of the program's accessibility tree.
struct Accessible {
    int depth = 0;
    std::string role;
    std::string name;
    bool showing = false;
    int x = 0, y = 0, width = 0, height = 0; // on the screen
};

// The real dezovav in a user's session, seen and driven only as a user with a
// screen reader, a keyboard and a camera pointed at the screen would.
class RedeApp {
public:
    // `name` prefixes its output files in the session's folder.
    explicit RedeApp(const UserSession& session, std::string name = "dezovav")
        : session_(session), name_(std::move(name)) {}

    bool start();
    // Ctrl+Q on its window; the exit status when it ended.
    std::optional<int> quitWithKeyboard();
    void kill(int signal) { process_.signal(signal); }
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }
    void stop() { process_.stop(); }
    bool running() { return process_.running(); }

    // The whole tree as the accessibility bus shows it; empty while the
    // program is not on it.
    std::vector<Accessible> tree() const;
    // The names of the showing elements.
    std::vector<std::string> showingNames() const;
    bool showing(const std::string& name) const;
    // The default action of the showing element with this name.
    bool press(const std::string& name) const;
    // The task rows the board shows, each as its spoken label.
    std::vector<std::string> taskRows() const;
    // Every task row, top to bottom, scrolling the board with the mouse wheel.
    std::vector<std::string> allTaskRows() const;
    // The text of the QR code on screen, if one can be read.
    std::optional<std::string> readQRCode() const;

    std::string log() const;
    // The whole screen as a PNG at `path`.
    bool screenshot(const std::string& path) const;
    // The number of its windows mapped on the screen.
    int windowsOnScreen() const;

private:
    // Its windows on screen whose names match `name`: X window ids, one a line.
    std::string visibleWindows(const std::string& name) const;
    // The X window of its popover; empty when none is on screen.
    std::string windowID() const;
    std::string driver(const std::vector<std::string>& arguments, int* status = nullptr) const;

    std::string logPath() const;

    const UserSession& session_;
    std::string name_;
    GroupProcess process_;
    int starts_ = 0;
};

} // namespace rede::test
