// Stand-ins for services of a desktop session, each on the session bus named
// by the environment. Prints "ready" once it owns its name.
//
//   fake_session_service silent-secrets   owns org.freedesktop.secrets and never answers a call
//   fake_session_service tray-watcher     a StatusNotifierWatcher that prints "item NAME" for
//                                         each item registered with it
#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* watcherInterface = "org.kde.StatusNotifierWatcher";

void ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// A connection that is never read from: calls to it wait for ever.
int silentSecrets() {
    auto connection = sdbus::createSessionBusConnection("org.freedesktop.secrets");
    ready();
    for (;;) pause();
}

int trayWatcher() {
    auto connection = sdbus::createSessionBusConnection(watcherInterface);
    auto watcher = sdbus::createObject(*connection, "/StatusNotifierWatcher");
    std::vector<std::string> items;
    sdbus::IObject& object = *watcher;
    object.registerMethod("RegisterStatusNotifierItem")
        .onInterface(watcherInterface)
        .implementedAs([&](const std::string& service) {
            // An item names its bus name, or only its object path on the caller's connection.
            const std::string item =
                service.starts_with('/') ? object.getCurrentlyProcessedMessage()->getSender() + service : service;
            items.push_back(item);
            std::printf("item %s\n", item.c_str());
            std::fflush(stdout);
            object.emitSignal("StatusNotifierItemRegistered").onInterface(watcherInterface).withArguments(item);
        });
    object.registerMethod("RegisterStatusNotifierHost")
        .onInterface(watcherInterface)
        .implementedAs([](const std::string&) {});
    object.registerProperty("RegisteredStatusNotifierItems").onInterface(watcherInterface).withGetter([&] {
        return items;
    });
    object.registerProperty("IsStatusNotifierHostRegistered").onInterface(watcherInterface).withGetter([] {
        return true;
    });
    object.registerProperty("ProtocolVersion").onInterface(watcherInterface).withGetter([] { return 0; });
    object.registerSignal("StatusNotifierItemRegistered").onInterface(watcherInterface).withParameters<std::string>();
    object.registerSignal("StatusNotifierItemUnregistered").onInterface(watcherInterface).withParameters<std::string>();
    object.registerSignal("StatusNotifierHostRegistered").onInterface(watcherInterface);
    object.finishRegistration();
    ready();
    connection->enterEventLoop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "silent-secrets") return silentSecrets();
        if (mode == "tray-watcher") return trayWatcher();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_session_service: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: fake_session_service silent-secrets|tray-watcher\n");
    return 2;
}
