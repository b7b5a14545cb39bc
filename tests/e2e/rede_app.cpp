#include "e2e/rede_app.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace rede::test {

using namespace std::chrono_literals;

bool RedeApp::start() {
    ++starts_;
    std::vector<std::string> env = session_.environment();
    return process_.start(
        {{REDE_DEZOVAV}, env, (session_.root() / ("dezovav-" + std::to_string(starts_) + ".log")).string(), std::nullopt, false});
}

std::string RedeApp::log() const {
    std::ifstream in(session_.root() / ("dezovav-" + std::to_string(starts_) + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RedeApp::driver(const std::vector<std::string>& arguments, int* status) const {
    std::vector<std::string> argv{"/usr/bin/python3", REDE_ATSPI_DRIVER, std::to_string(process_.pid())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    const int exit = session_.run(argv, &output);
    if (status) *status = exit;
    return output;
}

std::vector<Accessible> RedeApp::tree() const {
    std::vector<Accessible> nodes;
    std::istringstream lines(driver({"tree"}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() < 4) continue;
        nodes.push_back({std::stoi(fields[0]), fields[1], fields[2], fields[3] == "1"});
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
        if (nodes[i].name != "task-board-scroll" || !nodes[i].showing) continue;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
            if (nodes[j].showing && !nodes[j].name.empty()) rows.push_back(nodes[j].name);
    }
    return rows;
}

std::optional<std::string> RedeApp::readQRCode() const {
    const std::string shot = (session_.root() / "screen.png").string();
    if (session_.run({"/usr/bin/import", "-window", "root", shot}) != 0) return std::nullopt;
    std::string text;
    if (session_.run({"/usr/bin/zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", shot}, &text) != 0)
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
    return text;
}

std::optional<int> RedeApp::quitWithKeyboard() {
    std::string window;
    session_.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Rede$"}, &window);
    if (const auto end = window.find('\n'); end != std::string::npos) window.resize(end);
    if (window.empty()) return std::nullopt;
    session_.run({"/usr/bin/xdotool", "windowfocus", "--sync", window});
    session_.run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+q"});
    return process_.wait(10s);
}

} // namespace rede::test
