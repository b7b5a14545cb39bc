/*
 * Starts the tray application and wires its parts together. Arguments are read first, so a version
 * request ends before Qt starts; then the single-instance check decides whether this process goes
 * on at all. After that the platform services are created, handed to the peripheral, and the view
 * model and tray are built on top of it. Everything lives in locals of main, and the event loop
 * runs until the application quits. The locals are then destroyed in reverse order, so users go
 * before what they use.
 */
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "mac/keychain/libsecret_store.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/hostnamed_host_name.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "mac/peripheral/keychain_thread.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/sources/application_support.hpp"
#include "mac/ui/mac_peripheral_view_model.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/qsettings_store.hpp"
#include "mac/ui/qt_diagnostics.hpp"
#include "mac/ui/qt_platform.hpp"
#include "mac/ui/release_information.hpp"
#include "mac/ui/single_instance.hpp"
#include "mac/ui/tray_application.hpp"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

// Reads the kernel's link to the running program, which works before a QApplication exists. If the
// link cannot be read, the current directory stands in.
std::string programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : program.parent_path().string();
}

// For smoke runs: the texts the window shows, one a line, once it is on screen.
void writeWindowTexts(const QWidget& window, const QString& path) {
    QFile file(path);
    // A file that cannot be opened is skipped silently; the application keeps running without the
    // output.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // Visibility is asked relative to the window, so labels on hidden pages are left out even
        // though findChildren returns them.
        if (label->isVisibleTo(&window) && !label->text().isEmpty()) {
            file.write(label->text().toUtf8() + '\n');
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QString windowTexts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Handled before QApplication is constructed, so it works without a display. Arguments
        // that match neither form are passed over by this loop.
        if (argument == "--version") {
            const auto information =
                rede::ReleaseInformation::load(rede::ReleaseInformation::resourceFolder(programFolder()));
            std::printf("Rede %s\n", information.versionText().c_str());
            return 0;
        }
        if (argument.starts_with("--write-window-texts=")) {
            // Keeps what follows the equals sign; if the option is given twice, the last one wins.
            windowTexts = QString::fromUtf8(argument.substr(std::string_view("--write-window-texts=").size()));
        }
    }

    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Rede"));
    application.setOrganizationName(QStringLiteral("ved.iver.uva"));

    // Every text of Rede is Chinese: Qt's own dialogs and buttons speak it too, whatever the session's language.
    rede::installQtTranslations(application);

    // Before anything claims Bluetooth or the keyring: a second start only brings the first one forward.
    rede::SingleInstance instance;
    // A start that was forwarded to the running instance is a success and exits with 0; one that
    // got no answer exits with 1. The other two results carry on as the running application.
    switch (instance.start()) {
    case rede::SingleInstance::Start::forwarded:
        return 0;
    case rede::SingleInstance::Start::unanswered:
        std::fprintf(stderr, "Rede 已在运行，但没有响应；请先退出它再启动。\n");
        return 1;
    case rede::SingleInstance::Start::first:
    case rede::SingleInstance::Start::alone:
        break;
    }

    // The order of these declarations matters: later objects hold pointers or references to
    // earlier ones, and reverse destruction keeps those valid to the end.
    rede::SystemClock clock;
    rede::QtMainQueue mainQueue;
    rede::QtTimerScheduler timers;
    rede::QSettingsStore settings;
    // Without a system bus or bluetoothd the manager reports Bluetooth unusable; tasks still show.
    rede::SystemBus bus;
    rede::HostnamedHostName hostName(bus);
    // Must be declared before the keychain thread, whose cancel callback captures it by reference.
    rede::LibsecretStore secrets;
    // A keyring may wait on its unlock prompt for as long as the user takes: never on this thread.
    rede::KeychainThread keychainThread(mainQueue, [&secrets] { secrets.cancel(); });
    rede::crypto::SystemRandom random;
    rede::SystemFileSystem fileSystem;
    rede::SystemInotifyCalls inotify;
    rede::QtDiagnostics diagnostics;
    rede::InotifyEventSource fileEvents(clock, {inotify, diagnostics});

    rede::MacPeripheral peripheral(rede::MacPeripheral::Services{
        .clock = clock,
        .mainQueue = mainQueue,
        .timers = timers,
        .settings = settings,
        .hostName = hostName,
        .secrets = secrets,
        .random = random,
        .fileSystem = fileSystem,
        .diagnostics = diagnostics,
        .applicationSupport = rede::applicationSupportFolder(),
        .makeManager =
            [&bus, &mainQueue](rede::PeripheralManagerDelegate& delegate) {
                // The bus and the queue are captured by reference, so both must outlive the
                // peripheral that holds this factory.
                return std::make_unique<rede::BluezPeripheralManager>(bus, delegate, mainQueue);
            },
        .fileEvents = &fileEvents,
        .keychainWorker = &keychainThread,
    });
    rede::FileDialogDirectoryPicker picker;
    rede::MacPeripheralViewModel model(peripheral, picker);
    // Loaded only now for the window; here Qt can supply the program's folder, which the version
    // branch had to find without it.
    const auto information = rede::ReleaseInformation::load(
        rede::ReleaseInformation::resourceFolder(application.applicationDirPath().toStdString()));
    rede::TrayApplication tray(model, clock, information, QSystemTrayIcon::isSystemTrayAvailable());
    // Connects a later start to this window: its activation signal brings the tray's popover
    // forward.
    QObject::connect(&instance, &rede::SingleInstance::activated, &tray, &rede::TrayApplication::bringForward);

    if (!windowTexts.isEmpty()) {
        // Waits 500 ms inside the event loop so that the window has time to appear. The path is
        // captured by value, while the tray may be captured by reference because main stays in
        // exec() meanwhile.
        QTimer::singleShot(500, &application, [&tray, windowTexts] { writeWindowTexts(tray.popover(), windowTexts); });
    }
    return application.exec();
}
