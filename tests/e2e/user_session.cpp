/*
 * Builds a throwaway desktop for end-to-end tests: a folder, an X server, a session bus with its
 * accessibility bus and, if asked for, a keyring daemon. start() brings them up in that order
 * because each step needs the one before, and it stops at the first failure it can name with a
 * text saying why. What it learns, the display and the bus address, is kept in members from which
 * environment() builds the variables for later programs. run() starts short-lived helpers in that
 * same environment.
 */
#include "e2e/user_session.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace rede::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UserSession::UserSession() {
    char pattern[] = "/tmp/rede-e2e-XXXXXX";
    // mkdtemp fills in the pattern in place, so it has to be a writable array. On failure root_
    // stays empty, which start() reports and the destructor takes as nothing to remove.
    if (mkdtemp(pattern)) root_ = pattern;
}

UserSession::~UserSession() {
    // Processes are stopped in reverse order of their start and before the folder goes, so none of
    // them is still using files that are being deleted.
    keyring_.stop();
    bus_.stop();
    x_.stop();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

std::string UserSession::start(Keyring keyring) {
    if (root_.empty()) return "mkdtemp failed";
    for (const fs::path& dir : {home(), dataHome(), configHome(), home() / ".cache", root_ / "run", root_ / "services"})
        fs::create_directories(dir);
    // The XDG rules ask for a runtime folder that its owner alone can enter.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);

    // With -displayfd the server picks a free display itself and prints its number, so sessions
    // running side by side do not collide. A printed 99 becomes the display ":99".
    if (!x_.start({{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                   {"PATH=/usr/bin:/bin"},
                   (root_ / "xvfb.log").string(),
                   std::nullopt,
                   true}))
        return "cannot start Xvfb";
    const auto number = x_.readLine(10s);
    if (!number || number->empty()) return "Xvfb gave no display";
    display_ = ":" + *number;

    // Only the accessibility bus may be started on demand: a keyring must
    // never appear behind the test's back.
    fs::copy_file("/usr/share/dbus-1/services/org.a11y.Bus.service", root_ / "services/org.a11y.Bus.service");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the bus daemon reads it.
    std::ofstream(root_ / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
        << "<listen>unix:path=" << (root_ / "run/bus").string() << "</listen><auth>EXTERNAL</auth>"
        << "<servicedir>" << (root_ / "services").string() << "</servicedir>"
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // Has to be set before environment() is called, or the bus would pass on an environment
    // without its own address.
    sessionBus_ = "unix:path=" + (root_ / "run/bus").string();
    // The bus passes its environment to what it starts: the user's, not ours.
    std::vector<std::string> busEnvironment = environment();
    if (!bus_.start({{"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "session.conf").string(), "--nofork",
                      "--print-address=1"},
                     busEnvironment,
                     (root_ / "session-bus.log").string(),
                     std::nullopt,
                     true}))
        return "cannot start the session bus";
    // The address is already known from the configuration; the line is awaited as the sign that
    // the bus is listening.
    if (!bus_.readLine(10s)) return "the session bus gave no address";
    // Start the accessibility bus now, so a program finds it at once.
    std::string address;
    if (run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
             "--method", "org.a11y.Bus.GetAddress"},
            &address) != 0)
        return "no accessibility bus: " + address;
    return keyring == Keyring::absent ? std::string() : startKeyring(keyring);
}

std::string UserSession::startKeyring(Keyring keyring) {
    std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"};
    std::optional<std::string> password;
    // With --unlock the daemon takes the login password from its standard input. Without it no
    // password is handed over and the keyring stays locked.
    if (keyring == Keyring::unlocked) {
        argv.push_back("--unlock");
        password = keyringPassword;
    }
    if (!keyring_.start({argv, environment(), (root_ / "keyring.log").string(), password, false}))
        return "cannot start gnome-keyring-daemon";
    // Owning the bus name is the sign of being ready. The process is checked first in each round,
    // so a daemon that dies is reported at once instead of after 15 seconds.
    for (const auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
        if (!keyring_.running()) return "gnome-keyring-daemon exited";
        if (nameHasOwner("org.freedesktop.secrets")) return {};
        std::this_thread::sleep_for(50ms);
    }
    return "gnome-keyring-daemon did not claim org.freedesktop.secrets";
}

bool UserSession::nameHasOwner(const std::string& name) const {
    std::string answer;
    run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
        &answer);
    // gdbus prints the reply as (true,) or (false,). An empty answer counts as no owner, so the
    // polling in startKeyring() simply tries again.
    return answer.find("true") != std::string::npos;
}

// Built from nothing instead of copied, so the developer's own desktop settings do not leak into
// the session. Only the system bus address and the sanitizer options are taken over from this
// process.
std::vector<std::string> UserSession::environment() const {
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + home().string(),
        "USER=rede",
        "LANG=C.UTF-8",
        "XDG_DATA_HOME=" + dataHome().string(),
        "XDG_CONFIG_HOME=" + configHome().string(),
        "XDG_CACHE_HOME=" + (home() / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "DISPLAY=" + display_,
        "QT_QPA_PLATFORM=xcb",
        // Qt serves its accessibility tree without asking the desktop.
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
    };
    // Left out until start() has chosen the address.
    if (!sessionBus_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus_);
    if (const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        env.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + system);
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);
    return env;
}

// The 20 seconds apply to each line and again to the exit, not to the whole run. Every line gets a
// newline, even a last one that had none, which callers counting lines rely on. If the helper
// cannot start, output is left untouched; otherwise it is filled whatever the exit status.
int UserSession::run(const std::vector<std::string>& argv, std::string* output) const {
    GroupProcess helper;
    if (!helper.start({argv, environment(), {}, std::nullopt, true})) return -1;
    std::string text;
    while (auto line = helper.readLine(20s)) text += *line + "\n";
    const auto status = helper.wait(20s);
    if (output) *output = std::move(text);
    return status.value_or(-1);
}

} // namespace rede::test
