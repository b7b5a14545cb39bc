// Idle cost of the tray application: CPU time of the whole process while the
// event loop runs with 200 tasks loaded, popover closed and then open, against
// a bare Qt event loop measured in the same run.
//
//   bench_ui_idle [--seconds N]      (default 20 per phase; offscreen platform)

#include "kit/link/secret_store.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/file_system.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/host_name.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/ui/mac_peripheral_view_model.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/qt_diagnostics.hpp"
#include "mac/ui/qt_platform.hpp"
#include "mac/ui/release_information.hpp"
#include "mac/ui/tray_application.hpp"
#include "ui/unusable_peripheral_manager.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace rede;

// User plus system time of all threads since the process began. The value is cumulative, so only
// the difference of two readings says anything about a phase.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `seconds` and returns the CPU share of one core in percent.
double measure(QApplication& application, double seconds) {
    QElapsedTimer wall;
    const double cpuStart = cpuSeconds();
    wall.start();
    // Armed before exec, which blocks until quit is called. The duration is cut to whole
    // milliseconds: 0.5 s becomes 500.
    QTimer::singleShot(static_cast<int>(seconds * 1000), &application, &QApplication::quit);
    application.exec();
    const double cpu = cpuSeconds() - cpuStart;
    // Divides by the time that really passed, because the quit timer may fire late. 0.1 s of CPU
    // over 20 s gives 0.5 %; several busy threads together can exceed 100 %.
    return 100.0 * cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
}

// Starts empty in each run and lives only in memory, so stored settings neither influence the
// measurement nor are changed by it.
class MemorySettings final : public SettingsStore {
public:
    std::optional<bool> boolValue(std::string_view key) const override {
        // Looking up with find keeps a key that was never set (nullopt) apart from one set to
        // false; operator[] would insert a false entry.
        const auto found = values_.find(std::string(key));
        return found == values_.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    void setBool(std::string_view key, bool value) override { values_[std::string(key)] = value; }

private:
    std::map<std::string, bool> values_;
};

// Keeps secrets in a map under "service/account", so the run needs no system keyring. A missing
// entry reads as nullopt, and removing one does nothing.
class MemorySecrets final : public SecretStore {
public:
    std::optional<crypto::Bytes> read(const SecretQuery& query) override {
        const auto found = items_.find(query.service + "/" + query.account);
        return found == items_.end() ? std::nullopt : std::optional<crypto::Bytes>(found->second);
    }
    void write(const SecretQuery& query, crypto::ByteView value) override {
        // The view does not own its bytes, so they are copied; a second write under the same key
        // replaces the first.
        items_[query.service + "/" + query.account] = crypto::Bytes(value.begin(), value.end());
    }
    void remove(const SecretQuery& query) override { items_.erase(query.service + "/" + query.account); }

private:
    std::map<std::string, crypto::Bytes> items_;
};

// 200 unfinished tasks of both listed agents, delivered once; updated within
// the last 200 s so that the controller's task window keeps them all.
class StaticSource final : public AgentSource {
public:
    // Even i makes a Claude task and odd i a Codex one, each a second older than the last. For i =
    // 7 the id is "codex:00000007", the status "queued" and the date 7 s before now. Two agents
    // and five statuses share no factor, so both agents get every status.
    explicit StaticSource(Date now) {
        const char* statuses[] = {"running", "waiting_input", "queued", "running", "unknown"};
        for (int i = 0; i < 200; ++i) {
            char id[32];
            // The index in hexadecimal keeps the ids distinct, and the longest, "claude:" with
            // eight digits, fits the buffer with room to spare.
            std::snprintf(id, sizeof id, "%s:%08x", i % 2 ? "codex" : "claude", i);
            RedeTask task = RedeTask::make(id, i % 2 ? Agent::codex : Agent::claude, "Refactor the parser", "rede",
                                           TaskStatus::running, std::nullopt, "Running tests", std::nullopt,
                                           Date{now.sinceReference - i * 1.0}, std::nullopt, 30 + i);
            // Replaces the running status given to make, so that the list shows a mix.
            task.status = statuses[i % 5];
            tasks_.push_back(std::move(task));
        }
    }
    SourceHealthMap health() const override { return {{"x", SourceHealth::ok}, {"c", SourceHealth::ok}}; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {
        // Delivers inside start itself, and only to a callback set before it. No thread or timer
        // stays behind, so the source adds no wake-ups to the idle phases.
        if (onTasks_) onTasks_(tasks_);
    }
    void stop() override {}
    void focus(std::string_view) override {}

private:
    std::vector<RedeTask> tasks_;
    TaskCallback onTasks_;
};

} // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    // A value must follow the option: a trailing --seconds is ignored and the default stays. If it
    // is given twice, the last one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    }
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // Taken before any application object exists, so their timers and events cannot enter the
    // reference.
    const double reference = measure(application, seconds);

    const auto scratch = std::filesystem::temp_directory_path() / "rede-bench-ui-idle";
    std::filesystem::create_directories(scratch);
    // The factories below capture clock and mainQueue by reference. Declared ahead of the
    // peripheral, these services are also destroyed after it.
    SystemClock clock;
    QtMainQueue mainQueue;
    QtTimerScheduler timers;
    MemorySettings settings;
    SystemHostName hostName;
    MemorySecrets secrets;
    crypto::SystemRandom random;
    SystemFileSystem fileSystem;
    QtDiagnostics diagnostics;
    MacPeripheral peripheral(MacPeripheral::Services{
        .clock = clock,
        .mainQueue = mainQueue,
        .timers = timers,
        .settings = settings,
        .hostName = hostName,
        .secrets = secrets,
        .random = random,
        .fileSystem = fileSystem,
        .diagnostics = diagnostics,
        .applicationSupport = scratch.string(),
        .makeManager =
            [&mainQueue](PeripheralManagerDelegate& delegate) {
                // The manager posts its unusable state to the main queue instead of calling the
                // delegate while it is being constructed; the state arrives once the event loop
                // runs.
                return std::make_unique<UnusablePeripheralManager>(delegate, mainQueue);
            },
        .makeSource = [&clock](const LogDirectories&, bool) { return std::make_unique<StaticSource>(clock.now()); },
    });
    FileDialogDirectoryPicker picker;
    MacPeripheralViewModel model(peripheral, picker);
    const ReleaseInformation information({}, {}, {});
    // Offscreen there is no tray: the popover starts as a window, hidden here as if closed.
    TrayApplication tray(model, clock, information, false);
    tray.popover().hide();

    // Work that construction left on the event loop is done in this phase and counts towards its
    // figure; a longer phase dilutes it.
    const double closed = measure(application, seconds);
    // Same process and same tasks as the closed phase, so the difference between the two figures
    // is what the visible popover costs.
    tray.popover().show();
    const double open = measure(application, seconds);
    // Waits until the last phase is over, so that deleting files is in none of the figures.
    std::filesystem::remove_all(scratch);

    // Shows whether the load was really there: with a count of 0 the percentages would describe an
    // empty application.
    std::printf("tasks shown: %zu\n", peripheral.tasks().size());
    std::printf("bare Qt event loop (reference): %.3f %% of one core\n", reference);
    std::printf("popover closed:                 %.3f %% of one core (budget 0.5 %%)\n", closed);
    std::printf("popover open (rows every 1 s):  %.3f %% of one core\n", open);
    // Only the closed popover decides the exit status: 0.499 passes, exactly 0.5 fails. The other
    // two figures are printed for comparison.
    return closed < 0.5 ? 0 : 1;
}
