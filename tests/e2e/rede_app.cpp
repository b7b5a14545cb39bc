/*
 * Drives one program from outside its process and reads back what it shows. Questions about its
 * interface go through driver(), which runs a Python helper against the process id; tree() parses
 * that helper's output, and the name and row lookups are filters over it. Mouse, keyboard and
 * window lookups use xdotool, and pictures are taken with import. Nothing seen is kept between
 * calls, so each query reflects the screen at that moment. start() has to come first, because the
 * process id and the log's name both depend on it.
 */
#include "e2e/rede_app.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace rede::test {

using namespace std::chrono_literals;

namespace {
// The board's list as a screen reader names it.
constexpr const char* listName = "任务列表";
} // namespace

bool RedeApp::start() {
    // Counted before logPath() is called, so each start writes its own file: with the default name
    // the first start logs to dezovav-1.log and the next to dezovav-2.log. log() therefore reads
    // the latest start only.
    ++starts_;
    std::vector<std::string> env = session_.environment();
    return process_.start({{REDE_DEZOVAV}, env, logPath(), std::nullopt, false});
}

std::string RedeApp::logPath() const {
    return (session_.root() / (name_ + "-" + std::to_string(starts_) + ".log")).string();
}

std::string RedeApp::log() const {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RedeApp::driver(const std::vector<std::string>& arguments, int* status) const {
    std::vector<std::string> argv{"/usr/bin/python3", REDE_ATSPI_DRIVER, std::to_string(process_.pid())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    const int exit = session_.run(argv, &output);
    // This is -1 when the helper could not be started or gave no exit status, so a caller testing
    // for 0 needs no separate check.
    if (status) *status = exit;
    return output;
}

std::vector<Accessible> RedeApp::tree() const {
    std::vector<Accessible> nodes;
    std::istringstream lines(driver({"tree"}));
    // One element a line, its fields split by tabs in the order of Accessible: depth, role, name,
    // showing, x, y, width, height. An empty name still takes up its place between two tabs.
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // Guards the indexing below; a blank line, for instance, yields no fields at all.
        if (fields.size() < 8) continue;
        nodes.push_back({std::stoi(fields[0]), fields[1], fields[2], fields[3] == "1", std::stoi(fields[4]),
                         std::stoi(fields[5]), std::stoi(fields[6]), std::stoi(fields[7])});
    }
    return nodes;
}

std::vector<std::string> RedeApp::showingNames() const {
    std::vector<std::string> names;
    for (const Accessible& node : tree())
        if (node.showing && !node.name.empty()) names.push_back(node.name);
    return names;
}

bool RedeApp::showing(const std::string& name) const {
    for (const std::string& shown : showingNames())
        if (shown == name) return true;
    return false;
}

bool RedeApp::press(const std::string& name) const {
    int status = -1;
    driver({"press", name}, &status);
    return status == 0;
}

std::vector<std::string> RedeApp::taskRows() const {
    const std::vector<Accessible> nodes = tree();
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name != listName || !nodes[i].showing) continue;
        // The tree is flat, with children following their parent, so the list's descendants are
        // the run of deeper nodes right after it. With depths 3, 4, 5, 4, 3 and the list first,
        // the next three are taken and the second 3 ends the run.
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
            if (nodes[j].showing && !nodes[j].name.empty()) rows.push_back(nodes[j].name);
    }
    return rows;
}

std::vector<std::string> RedeApp::allTaskRows() const {
    std::vector<std::string> rows;
    // Each pass takes a snapshot, keeps the rows not seen before and scrolls down. The bound ends
    // the loop even if new labels keep turning up.
    for (int step = 0; step < 40; ++step) {
        const std::vector<Accessible> nodes = tree();
        // These pointers lead into this pass's nodes and must not outlive it; rows keeps copies of
        // the names instead.
        const Accessible* list = nullptr;
        std::vector<const Accessible*> shown;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].name != listName || !nodes[i].showing) continue;
            list = &nodes[i];
            for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
                if (nodes[j].showing && !nodes[j].name.empty()) shown.push_back(&nodes[j]);
        }
        if (!list) return rows;
        // Sorted by screen position, so the result runs top to bottom whatever order the tree
        // lists the rows in.
        std::sort(shown.begin(), shown.end(), [](const Accessible* a, const Accessible* b) { return a->y < b->y; });
        bool added = false;
        for (const Accessible* row : shown) {
            // Rows whole inside the list only, each task once: its title and
            // agent lead the label, the times after them tick.
            if (row->y < list->y || row->y + row->height > list->y + list->height) continue;
            // Cuts a label at its second comma: "A，B，C" gives "A，B", and a label with fewer than
            // two commas is its own key. Rows that agree on those two parts count as one task.
            const auto key = [](const std::string& label) {
                const auto first = label.find("，");
                return first == std::string::npos ? label : label.substr(0, label.find("，", first + 1));
            };
            if (std::any_of(rows.begin(), rows.end(),
                            [&](const std::string& seen) { return key(seen) == key(row->name); }))
                continue;
            rows.push_back(row->name);
            added = true;
        }
        // After a scroll, a pass without a new row means the end was reached. The first pass is
        // exempt, so at least one scroll is tried even when no row was wholly visible.
        if (!added && step > 0) return rows;
        // Wheel events go to whatever is under the pointer, hence the move to the middle of the
        // list first. Button 5 is one wheel notch down.
        session_.run({"/usr/bin/xdotool", "mousemove", std::to_string(list->x + list->width / 2),
                      std::to_string(list->y + list->height / 2), "click", "--repeat", "3", "5"});
        // Lets the program redraw before the next snapshot.
        std::this_thread::sleep_for(200ms);
    }
    return rows;
}

std::optional<std::string> RedeApp::readQRCode() const {
    const std::string window = windowID();
    if (window.empty()) return std::nullopt;
    const std::string shot = (session_.root() / "window.png").string();
    if (session_.run({"/usr/bin/import", "-window", window, shot}) != 0) return std::nullopt;
    std::string text;
    // The order matters: every symbology is switched off first, then QR codes alone are switched
    // on again.
    if (session_.run({"/usr/bin/zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", shot}, &text) != 0)
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A line break left inside the text means several codes or a text of several lines, and
    // neither is taken as the one answer.
    if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
    return text;
}

bool RedeApp::screenshot(const std::string& path) const {
    return session_.run({"/usr/bin/import", "-window", "root", path}) == 0;
}

std::string RedeApp::visibleWindows(const std::string& name) const {
    std::string windows;
    session_.run(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(process_.pid()), "--name", name},
        &windows);
    return windows;
}

int RedeApp::windowsOnScreen() const {
    // The pattern "." matches a name of at least one character. run() ends each line with a
    // newline, so the newlines count the ids.
    const std::string windows = visibleWindows(".");
    return static_cast<int>(std::count(windows.begin(), windows.end(), '\n'));
}

std::string RedeApp::windowID() const {
    std::string window = visibleWindows("^Rede$");
    // Several windows may match; only the first id is kept. No match leaves the string empty,
    // which callers take as no window.
    if (const auto end = window.find('\n'); end != std::string::npos) window.resize(end);
    return window;
}

std::optional<int> RedeApp::quitWithKeyboard() {
    const std::string window = windowID();
    if (window.empty()) return std::nullopt;
    // The key press goes to the window that has the focus, so the focus must have arrived before
    // Ctrl+Q is sent; --sync waits for that.
    session_.run({"/usr/bin/xdotool", "windowfocus", "--sync", window});
    session_.run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+q"});
    return process_.wait(10s);
}

} // namespace rede::test
