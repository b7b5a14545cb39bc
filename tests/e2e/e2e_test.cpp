// The whole product as a user runs it: the real dezovav on an X server in a
// session with its own buses and keyring, the fake bluetoothd carrying a
// phone built from the kit's phone halves, and the agents' logs in the home
// folder. The app is driven only through what a user has: its accessibility
// tree, the keyboard and the QR code on the screen.
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "e2e/agent_logs.hpp"
#include "e2e/phone_in_range.hpp"
#include "e2e/rede_app.hpp"
#include "e2e/user_session.hpp"
#include "kit/logs/log_directory_bookmarks.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/model/rede_task.hpp"
#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace rede {
namespace test {
void PrintTo(UserSession::Keyring keyring, std::ostream* out) {
    *out << (keyring == UserSession::Keyring::unlocked ? "unlocked"
             : keyring == UserSession::Keyring::locked ? "locked"
                                                       : "absent");
}
} // namespace test

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "title，agent，…": the row's title and agent, as the phone has them too.
std::string titleAndAgent(const std::string& row) {
    const auto first = row.find("，");
    if (first == std::string::npos) return row;
    const auto second = row.find("，", first + 3);
    return row.substr(0, first) + " / " +
           row.substr(first + 3, second == std::string::npos ? second : second - first - 3);
}

// The row's first `parts` parts: title, agent, status, ...
std::string leadingParts(const std::string& row, int parts) {
    std::size_t end = 0;
    for (int i = 0; i < parts; ++i) {
        end = row.find("，", end == 0 ? 0 : end + 3);
        if (end == std::string::npos) return row;
    }
    return row.substr(0, end);
}

// Every regular file below `root`.
std::vector<fs::path> filesBelow(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = std::chrono::steady_clock::now();
        test::ensureQtApplication();
        ASSERT_TRUE(bus.running());
        ASSERT_TRUE(fake.start());
    }

    void TearDown() override {
        app.stop();
        // Under the sanitizers, what they found in any run of the app.
        for (const fs::path& file : filesBelow(session.root())) {
            if (!file.filename().string().starts_with("dezovav-")) continue;
            const std::string output = contents(file);
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(output.find(report), std::string::npos) << file.filename() << ":\n" << output;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        RecordProperty("seconds", std::to_string(seconds));
        std::printf("[ e2e time ] %.1f s\n", seconds);
        if (HasFailure() && !app.log().empty()) std::printf("--- dezovav's output ---\n%s\n", app.log().c_str());
    }

    // The user's session and the app on screen, its logs granted.
    void startDesktop(test::UserSession::Keyring keyring = test::UserSession::Keyring::unlocked) {
        const std::string why = session.start(keyring);
        ASSERT_EQ(why, "");
        logs.grantBoth(session.dataHome());
        startApp();
    }

    void startApp() {
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(settle([&] { return app.showing("配对新 iPhone…"); }, 30s)) << "the popover never showed";
    }

    // Runs the phone's side until `done` holds.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            deliver();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            test::spinFor(50ms);
        }
    }

    void deliver() {
        for (auto& phone : phones) phone->deliver();
    }

    test::PhoneInRange& addPhone(const std::string& device, const std::string& name) {
        phones.push_back(std::make_unique<test::PhoneInRange>(fake, device, name, random, clock));
        return *phones.back();
    }

    // The titles and agents of the app's rows and of the phone's tasks.
    std::set<std::string> appTasks() const {
        std::set<std::string> tasks;
        for (const std::string& row : app.taskRows()) tasks.insert(titleAndAgent(row));
        return tasks;
    }
    static std::set<std::string> phoneTasks(const test::SimulatedPhone& phone) {
        std::set<std::string> tasks;
        for (const auto& [id, task] : phone.store().tasks())
            tasks.insert(task.title + " / " + std::string(displayName(task.agent)));
        return tasks;
    }

    // What the board shows of every task (title, agent, status), and the
    // counts over all of them: what a user compares between two starts.
    std::vector<std::string> board() const {
        std::vector<std::string> shown;
        for (const test::Accessible& node : app.tree())
            if (node.showing && node.name.find("需要我，") != std::string::npos) shown.push_back(node.name);
        std::vector<std::string> rows;
        for (const std::string& row : app.taskRows()) rows.push_back(leadingParts(row, 3));
        std::sort(rows.begin(), rows.end());
        shown.insert(shown.end(), rows.begin(), rows.end());
        return shown;
    }

    // The board once it stopped changing.
    std::vector<std::string> settledBoard(std::size_t rows) {
        std::vector<std::string> last, now;
        settle([&] {
            now = board();
            const bool steady = now == last && now.size() == rows + 1;
            last = now;
            return steady;
        });
        return now;
    }

    // A paired phone that holds the app's tasks.
    void pairedOverTwoLogs(test::PhoneInRange& phone) {
        test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
        test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
        startDesktop();
        ASSERT_TRUE(settle([&] { return app.taskRows().size() == 2; }));
        pairByQR(phone);
        expectPhoneShowsTheAppsTasks(phone);
    }

    // The QR window opened from the menu, read off the screen, and the phone
    // paired by it.
    void pairByQR(test::PhoneInRange& phone) {
        ASSERT_TRUE(phone.comeInRange());
        ASSERT_TRUE(app.press("配对新 iPhone…"));
        ASSERT_TRUE(settle([&] { return app.showing("用 iPhone 扫描二维码"); })) << "no QR window";
        std::optional<std::string> invitation;
        ASSERT_TRUE(settle([&] { return (invitation = app.readQRCode()).has_value(); }, 10s)) << "no QR code on screen";
        const std::size_t before = phone.helloSnapshots();
        phone.phone().pairByQR(*invitation);
        ASSERT_TRUE(settle([&] { return phone.phone().hasSession() && phone.helloSnapshots() > before; }))
            << "the phone did not pair";
        EXPECT_TRUE(phone.writesSucceeded());
        EXPECT_TRUE(settle([&] { return app.showing("iPhone · 推送中"); })) << "the header does not say it pushes";
    }

    // One of the session's stand-in services, ready once it owns its name.
    bool startSessionService(test::GroupProcess& service, const std::string& mode) {
        if (!service.start({{REDE_FAKE_SESSION_SERVICE, mode},
                            session.environment(),
                            (session.root() / (mode + ".log")).string(),
                            std::nullopt,
                            true}))
            return false;
        return service.readLine(10s) == std::optional<std::string>("ready");
    }

    void expectPhoneShowsTheAppsTasks(test::PhoneInRange& phone) {
        std::set<std::string> shown;
        EXPECT_TRUE(settle([&] {
            shown = appTasks();
            return !shown.empty() && shown == phoneTasks(phone.phone());
        })) << "app shows "
            << testing::PrintToString(shown) << ", the phone holds "
            << testing::PrintToString(phoneTasks(phone.phone()));
        EXPECT_TRUE(phone.phone().storeErrors().empty());
        EXPECT_EQ(phone.phone().unreadable(), 0);
    }

    std::chrono::steady_clock::time_point started_;
    test::PrivateSystemBus bus; // first: everything below reaches it through the environment
    test::FakeBluezProcess fake;
    test::UserSession session;
    test::AgentLogs logs{session.home()};
    test::RedeApp app{session};
    crypto::SystemRandom random;
    test::ManualClock clock;
    std::vector<std::unique_ptr<test::PhoneInRange>> phones;
};

TEST_F(EndToEnd, PairByQRFollowTheLogsRepairByComparisonAndQuit) {
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
    test::AgentLogs::append(logs.cursorLog(), test::AgentLogs::cursorPrompt("Add a settings page"));
    logs.grant("cursor", logs.cursorRoot(), session.dataHome());
    startDesktop();
    // Cursor's tasks are neither shown nor sent.
    ASSERT_TRUE(settle([&] { return app.taskRows().size() == 2; })) << testing::PrintToString(app.showingNames());

    test::PhoneInRange& phone = addPhone("PHONE", "Phone A");
    pairByQR(phone);
    expectPhoneShowsTheAppsTasks(phone);

    // The agents work on: a new prompt and tool calls in both logs.
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Add the tests", "u2") +
                                                  test::AgentLogs::claudeToolUse("Bash", "a2"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexToolCall("shell", "c1"));
    ASSERT_TRUE(settle([&] {
        const auto rows = app.taskRows();
        return rows.size() == 3 && std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
                                       return row.find("调用工具：") != std::string::npos;
                                   }) == 2;
    })) << testing::PrintToString(app.taskRows());
    expectPhoneShowsTheAppsTasks(phone);

    // The user forgets the phone in the settings...
    ASSERT_TRUE(app.press("设置…"));
    ASSERT_TRUE(settle([&] { return app.showing("Phone A"); })) << testing::PrintToString(app.showingNames());
    ASSERT_TRUE(app.press("移除"));
    ASSERT_TRUE(settle([&] { return app.showing("尚未配对"); }));
    // The phone is told, in its session, that the Mac forgot it.
    ASSERT_TRUE(settle([&] {
        const auto& messages = phone.phone().messages();
        return !messages.empty() && messages.back().kind() == MessageKind::error &&
               messages.back().code == "NOT_PAIRED";
    }));
    ASSERT_TRUE(app.press("返回任务"));

    // ...and pairs it again by comparing numbers.
    phone.phone().dropSession();
    ASSERT_TRUE(phone.comeInRange());
    ASSERT_TRUE(app.press("配对新 iPhone…"));
    ASSERT_TRUE(settle([&] { return app.showing("无法扫码？改用数字比对"); }));
    ASSERT_TRUE(app.press("无法扫码？改用数字比对"));
    // A pressed button clicks a moment later.
    ASSERT_TRUE(settle([&] { return app.showing("等待 iPhone 数字比对"); }));
    const std::size_t before = phone.helloSnapshots();
    auto comparisonShown = [&] {
        return settle([&] {
            return phone.phone().comparisonCode() && app.showing("与 iPhone 上的数字一致吗？") &&
                   app.showing(*phone.phone().comparisonCode());
        });
    };
    // The first time the user finds the numbers differ...
    phone.phone().startComparison();
    ASSERT_TRUE(comparisonShown()) << "the app does not show the phone's code; it shows "
                                   << testing::PrintToString(app.showingNames());
    ASSERT_TRUE(app.press("不一致"));
    ASSERT_TRUE(settle([&] { return !phone.phone().pairingFailures().empty(); }));
    EXPECT_EQ(phone.phone().pairingFailures().back(), PairingFailure::sasRejected);
    EXPECT_TRUE(settle([&] { return app.showing("数字比对已取消或过期"); }));
    // ...and on the second attempt they match.
    phone.phone().startComparison();
    ASSERT_TRUE(comparisonShown());
    ASSERT_TRUE(app.press("一致"));
    phone.phone().acceptComparison();
    ASSERT_TRUE(settle([&] { return phone.phone().hasSession() && phone.helloSnapshots() > before; }));
    EXPECT_TRUE(phone.writesSucceeded());
    expectPhoneShowsTheAppsTasks(phone);

    EXPECT_EQ(app.quitWithKeyboard(), 0);
}

TEST_F(EndToEnd, ASecondStartBringsTheRunningOneForwardAndEnds) {
    startDesktop();
    test::RedeApp second(session, "dezovav-second");
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.wait(10s), 0) << second.log();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.windowsOnScreen(), 1);
    EXPECT_TRUE(app.showing("配对新 iPhone…"));
    if (const char* shots = std::getenv("REDE_SHOTS_DIR")) app.screenshot(std::string(shots) + "/second-start.png");
}

TEST_F(EndToEnd, BluetoothdKilledMidSessionAndStartedAgain) {
    test::PhoneInRange& phone = addPhone("PHONE", "Phone A");
    pairedOverTwoLogs(phone);

    fake.stop();
    EXPECT_TRUE(settle([&] { return app.showing("等待 iPhone"); })) << "the header still says it pushes";
    // Work goes on while bluetoothd is away.
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Bump the version"));
    ASSERT_TRUE(settle([&] { return app.taskRows().size() == 3; }));

    ASSERT_TRUE(fake.start());
    phone.fakeRestarted();
    ASSERT_TRUE(fake.waitForEvent("adv-registered", 20s)) << "the app did not register again";
    EXPECT_EQ(fake.command("status"), "ok apps=1 ads=1 powered=1");

    // The phone comes back with the key it trusts.
    phone.phone().dropSession();
    ASSERT_TRUE(phone.comeInRange());
    const std::size_t before = phone.helloSnapshots();
    phone.phone().openSession();
    ASSERT_TRUE(settle([&] { return phone.phone().hasSession() && phone.helloSnapshots() > before; }));
    EXPECT_TRUE(phone.writesSucceeded());
    expectPhoneShowsTheAppsTasks(phone);
    EXPECT_EQ(phoneTasks(phone.phone()).size(), 3u);
}

// Killed while an agent appends, then started again: the board equals the one
// a cold start over the same files shows, and what the app keeps on disk is
// whole and the user's own.
class KilledMidAppend : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledMidAppend, RestartShowsWhatAColdStartShows) {
    const bool cache = GetParam();
    fs::create_directories(session.configHome() / "ved.iver.uva");
    std::ofstream(session.configHome() / "ved.iver.uva/Rede.conf")
        << "[General]\nlogCursorCacheEnabled=" << (cache ? "true" : "false") << "\n";
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
    startDesktop();
    ASSERT_TRUE(settle([&] { return app.taskRows().size() == 2; }));

    // An agent busy with tool calls and new prompts; the app dies in the middle.
    std::string burst;
    for (int i = 0; i < 3000; ++i) burst += test::AgentLogs::codexToolCall("shell", "c" + std::to_string(i));
    test::AgentLogs::append(logs.codexLog(), burst.substr(0, burst.size() / 2));
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Add the tests", "u2"));
    app.kill(SIGKILL);
    test::AgentLogs::append(logs.codexLog(), burst.substr(burst.size() / 2) + test::AgentLogs::codexPrompt("Tag it"));
    ASSERT_EQ(app.wait(5s), 128 + SIGKILL);

    startApp();
    const std::vector<std::string> restarted = settledBoard(4);
    ASSERT_TRUE(app.quitWithKeyboard().has_value());

    const fs::path support = session.dataHome() / "ved.iver.uva";
    for (const fs::path& file : filesBelow(support)) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u) << file << " is open to others";
        const std::string text = contents(file);
        if (file.extension() == ".bookmark") {
            EXPECT_NO_THROW(LogDirectoryBookmarks::resolveBookmark(std::vector<std::uint8_t>(text.begin(), text.end())))
                << file;
        } else if (file.parent_path().string().find("SessionCursors") != std::string::npos) {
            EXPECT_TRUE(SessionCursorCache::decode(text)) << file << " is not a whole checkpoint";
        }
    }
    if (cache) {
        EXPECT_FALSE(filesBelow(support / "SessionCursors").empty());
    }

    // A cold start: nothing remembered but the grants.
    fs::remove_all(support / "SessionCursors");
    startApp();
    EXPECT_EQ(settledBoard(4), restarted);
}

INSTANTIATE_TEST_SUITE_P(Cache, KilledMidAppend, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& cache) { return cache.param ? "On" : "Off"; });

// A keyring that is not there, or locked with nobody to type its password.
class WithoutAKeyring : public EndToEnd, public ::testing::WithParamInterface<test::UserSession::Keyring> {};

TEST_P(WithoutAKeyring, TheStatusSaysSoTasksStillShowAndNoSecretIsWritten) {
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
    startDesktop(GetParam());
    EXPECT_TRUE(settle([&] { return app.showing("安全身份不可用 · 请检查钥匙串"); }));
    EXPECT_TRUE(settle([&] { return app.taskRows().size() == 2; }));
    // Pairing has nothing to offer without an identity.
    ASSERT_TRUE(app.press("配对新 iPhone…"));
    test::spinFor(500ms);
    EXPECT_FALSE(app.showing("用 iPhone 扫描二维码"));
    ASSERT_EQ(app.quitWithKeyboard(), 0);

    // No secret went to a file instead: only the grants, the settings and the
    // logs are under the home folder.
    for (const fs::path& file : filesBelow(session.home())) {
        const std::string relative = fs::relative(file, session.home()).string();
        const bool expected = relative.starts_with(".claude/") || relative.starts_with(".codex/") ||
                              relative.starts_with(".local/share/ved.iver.uva/LogDirectories/") ||
                              relative.starts_with(".local/share/ved.iver.uva/SessionCursors/") ||
                              relative == ".config/ved.iver.uva/Rede.conf";
        EXPECT_TRUE(expected) << relative;
        const std::string text = contents(file);
        for (const char* secret : {"ved.iver.uva.pairing", "identity", "peers"})
            EXPECT_EQ(text.find(secret), std::string::npos) << relative << " holds " << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(Keyring, WithoutAKeyring,
                         ::testing::Values(test::UserSession::Keyring::absent, test::UserSession::Keyring::locked),
                         [](const auto& info) {
                             return info.param == test::UserSession::Keyring::absent ? "Absent" : "Locked";
                         });

// A Secret Service that takes every call and answers none, as one whose
// unlock prompt cannot show: everything but pairing goes on without it.
TEST_F(EndToEnd, ASecretServiceThatNeverAnswersHoldsUpNothingButPairing) {
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
    ASSERT_EQ(session.start(test::UserSession::Keyring::absent), "");
    test::GroupProcess secrets;
    ASSERT_TRUE(startSessionService(secrets, "silent-secrets"));
    logs.grantBoth(session.dataHome());
    startApp();
    EXPECT_TRUE(settle([&] { return app.taskRows().size() == 2; }));
    EXPECT_TRUE(app.showing("正在等待钥匙串…"));
    ASSERT_TRUE(app.press("配对新 iPhone…"));
    test::spinFor(500ms);
    EXPECT_FALSE(app.showing("用 iPhone 扫描二维码"));

    // The running one answers a second start.
    test::RedeApp second(session, "dezovav-second");
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.wait(10s), 0) << second.log();
    EXPECT_TRUE(app.running());

    // Quitting does not wait for the keyring either.
    EXPECT_EQ(app.quitWithKeyboard(), 0);
}

// The same service gone before it answered: the calls fail, and the status says so.
TEST_F(EndToEnd, ASecretServiceThatGoesAwayUnansweredLeavesPairingOffAndSaysWhy) {
    ASSERT_EQ(session.start(test::UserSession::Keyring::absent), "");
    test::GroupProcess secrets;
    ASSERT_TRUE(startSessionService(secrets, "silent-secrets"));
    logs.grantBoth(session.dataHome());
    startApp();
    EXPECT_TRUE(app.showing("正在等待钥匙串…"));
    secrets.stop();
    const auto failureShown = [&] {
        for (const std::string& name : app.showingNames())
            if (name.starts_with("钥匙串不可用：")) return true;
        return false;
    };
    EXPECT_TRUE(settle(failureShown)) << testing::PrintToString(app.showingNames());
    ASSERT_TRUE(app.press("配对新 iPhone…"));
    test::spinFor(500ms);
    EXPECT_FALSE(app.showing("用 iPhone 扫描二维码"));
    EXPECT_TRUE(failureShown());
    EXPECT_EQ(app.quitWithKeyboard(), 0);
}

// The tray's StatusNotifierWatcher restarts, goes, and comes back.
TEST_F(EndToEnd, TheTrayIconFollowsItsWatcherAndTheWindowStandsInWhileThereIsNone) {
    ASSERT_EQ(session.start(), "");
    logs.grantBoth(session.dataHome());
    test::GroupProcess watcher;
    ASSERT_TRUE(startSessionService(watcher, "tray-watcher"));
    const auto registered = [&] {
        const std::optional<std::string> line = watcher.readLine(15s);
        return line && line->starts_with("item ");
    };
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(registered()) << "the icon never registered";
    test::spinFor(500ms);
    EXPECT_EQ(app.windowsOnScreen(), 0);

    // The panel restarts: its new watcher knows no icon until the icon registers again.
    watcher.stop();
    ASSERT_TRUE(startSessionService(watcher, "tray-watcher"));
    EXPECT_TRUE(registered()) << "the icon did not register with the new watcher";
    EXPECT_EQ(app.windowsOnScreen(), 0);

    // The tray goes for good: the window stands in for it...
    watcher.stop();
    EXPECT_TRUE(settle([&] { return app.showing("配对新 iPhone…"); }, 20s)) << "no window took the tray's place";
    EXPECT_EQ(app.windowsOnScreen(), 1);

    // ...until a tray returns.
    ASSERT_TRUE(startSessionService(watcher, "tray-watcher"));
    EXPECT_TRUE(registered()) << "the icon did not come back";
    EXPECT_TRUE(settle([&] { return app.windowsOnScreen() == 0; }));
    EXPECT_TRUE(app.running());
}

// The agents' files change under the app the ways file systems allow; after
// each the board follows, and in the end it equals a cold start's.
TEST_F(EndToEnd, LogsDeletedTruncatedAndReplacedAreFollowed) {
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Refactor the parser", "u1"));
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("Write the release notes"));
    startDesktop();
    ASSERT_TRUE(settle([&] { return app.taskRows().size() == 2; }));
    auto shows = [&](const std::string& title) {
        return settle([&] {
            for (const std::string& row : app.taskRows())
                if (row.starts_with(title + "，")) return true;
            return false;
        });
    };

    // The granted folder goes away and comes back.
    fs::remove_all(logs.codexRoot());
    test::spinFor(500ms);
    fs::create_directories(logs.codexFolder());
    test::AgentLogs::append(logs.codexLog("rollout-x-session-2"),
                            test::AgentLogs::codexPrompt("After the folder came back"));
    EXPECT_TRUE(shows("After the folder came back")) << testing::PrintToString(app.taskRows());

    // A log cut to nothing and written again, as long as before: only the
    // bytes before the app's offset tell it from an append.
    fs::resize_file(logs.claudeLog(), 0);
    test::AgentLogs::append(logs.claudeLog(), test::AgentLogs::claudePrompt("Rewrite the parsers", "u9"));
    EXPECT_TRUE(shows("Rewrite the parsers")) << testing::PrintToString(app.taskRows());

    // A log replaced whole by a rename, as editors and log rotators do.
    const fs::path replacement = logs.codexFolder() / "replacement.tmp";
    test::AgentLogs::append(replacement, test::AgentLogs::codexPrompt("Replaced by a rename"));
    fs::rename(replacement, logs.codexLog("rollout-x-session-2"));
    EXPECT_TRUE(shows("Replaced by a rename")) << testing::PrintToString(app.taskRows());

    EXPECT_TRUE(app.running());
    const std::vector<std::string> live = board();
    ASSERT_EQ(app.quitWithKeyboard(), 0);
    fs::remove_all(session.dataHome() / "ved.iver.uva/SessionCursors");
    startApp();
    EXPECT_EQ(settledBoard(live.size() - 1), live);
}

// More tasks than a phone is sent: it holds the first 30 the board shows.
TEST_F(EndToEnd, ThePhoneHoldsTheBoardsFirstThirty) {
    for (int i = 1; i <= 34; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "Task %02d", i);
        test::AgentLogs::append(logs.codexLog("rollout-x-session-" + std::to_string(i)),
                                test::AgentLogs::codexPrompt(title, 2 * (34 - i)));
    }
    startDesktop();
    // The footer's range: "1–N/34".
    ASSERT_TRUE(settle([&] {
        const auto names = app.showingNames();
        return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.ends_with("/34"); });
    })) << testing::PrintToString(app.showingNames());
    test::PhoneInRange& phone = addPhone("PHONE", "Phone A");
    pairByQR(phone);

    const std::vector<std::string> rows = app.allTaskRows();
    ASSERT_EQ(rows.size(), 34u) << testing::PrintToString(rows);
    std::set<std::string> firstThirty;
    for (std::size_t i = 0; i < 30; ++i) firstThirty.insert(titleAndAgent(rows[i]));
    EXPECT_EQ(phoneTasks(phone.phone()), firstThirty);
}

// Hostile centrals beside the trusted phone: one writing garbage everywhere,
// nine flooding the pairing characteristic, one replaying the trusted
// phone's captured session. The trusted phone is served throughout.
TEST_F(EndToEnd, HostilePhonesLeaveTheTrustedOneServed) {
    test::PhoneInRange& phone = addPhone("PHONE", "Phone A");
    pairedOverTwoLogs(phone);
    // A session the attacker captures off the air.
    phone.phone().dropSession();
    phone.takeWritten();
    ASSERT_TRUE(phone.comeInRange());
    phone.phone().openSession();
    ASSERT_TRUE(settle([&] { return phone.phone().hasSession() && phone.helloSnapshots() == 2; }));
    ASSERT_TRUE(phone.writesSucceeded());
    const std::vector<std::string> captured = phone.takeWritten();
    ASSERT_FALSE(captured.empty());

    std::vector<std::string> tags;
    auto writeFrom = [&](const std::string& device, const std::string& characteristicAndValue) {
        tags.push_back(fake.send("write " + device + " " + characteristicAndValue));
    };
    std::mt19937 random(17);
    auto garbage = [&](std::size_t length) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < 2 * length; ++i) hex += digits[random() % 16];
        return hex.empty() ? std::string("-") : hex;
    };

    ASSERT_EQ(fake.command("connect EVIL 185"), "ok");
    for (int round = 0; round < 40; ++round)
        for (const char* characteristic : {"info", "stream", "control", "pairing"})
            writeFrom("EVIL", std::string(characteristic) + " " + garbage(random() % 183));
    for (int device = 1; device <= 9; ++device) {
        const std::string id = "FLOOD" + std::to_string(device);
        ASSERT_EQ(fake.command("connect " + id + " 185"), "ok");
        // Frames that each open a pairing message and never finish it, and whole ones.
        for (int round = 0; round < 20; ++round)
            writeFrom(id, "pairing " + std::string(round % 2 ? "01" : "00") + garbage(100));
    }
    ASSERT_EQ(fake.command("connect REPLAY 185"), "ok");
    for (const std::string& frame : captured) writeFrom("REPLAY", frame);
    for (const std::string& tag : tags) ASSERT_NE(fake.answer(tag), "timeout");
    EXPECT_TRUE(app.running());

    // Work goes on and reaches the trusted phone.
    test::AgentLogs::append(logs.codexLog(), test::AgentLogs::codexPrompt("After the attack"));
    ASSERT_TRUE(settle([&] { return app.taskRows().size() == 3; }));
    expectPhoneShowsTheAppsTasks(phone);
    EXPECT_TRUE(phone.phone().hasSession());
    EXPECT_TRUE(app.showing("iPhone · 推送中"));

    // And it can still come back after going out of range.
    phone.phone().dropSession();
    ASSERT_TRUE(phone.comeInRange());
    phone.phone().openSession();
    EXPECT_TRUE(settle([&] { return phone.phone().hasSession() && phone.helloSnapshots() == 3; }))
        << "the trusted phone could not open a session after the flood";
    EXPECT_TRUE(phone.writesSucceeded());

    // Nobody else became trusted.
    ASSERT_TRUE(app.press("设置…"));
    ASSERT_TRUE(settle([&] { return app.showing("Phone A"); }));
    const auto names = app.showingNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("移除")), 1);
}

} // namespace
} // namespace rede
