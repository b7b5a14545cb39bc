#include "bluez/support/qt_test_loop.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace rede::test {

void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "rede-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals are gone by the time static objects die.
    static QCoreApplication* application = nullptr;
    if (!QCoreApplication::instance()) application = new QCoreApplication(argc, argv);
    (void)application;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    ensureQtApplication();
    // Wakes the loop now and then: some of what we wait for (a child's pipe)
    // is not watched by it.
    QTimer tick;
    tick.start(5);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    spinUntil([until] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

} // namespace rede::test
