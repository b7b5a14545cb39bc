#pragma once

#include "mac/peripheral/bluez/bluez_names.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

// What registering an object with bluetoothd takes, for the GATT application
// and the advertisement alike.
namespace rede::bluez {

// bluetoothd compares UUIDs as lowercase text.
inline std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

inline std::string describe(const sdbus::Error& error) {
    return error.getMessage().empty() ? error.getName() : error.getMessage();
}

inline bool refusesUs(const sdbus::Error& error) {
    return error.getName() == errorNotAuthorized || error.getName() == errorAccessDenied;
}

// Records a registration's answer; the failure, if any, for the delegate.
inline std::optional<std::string> settle(bool& registered, const sdbus::Error* error) {
    registered = !error;
    if (error) return describe(*error);
    return std::nullopt;
}

// Nothing waits on the answer: the object counts as gone once asked.
inline void unregister(sdbus::IProxy* adapter, bool& registered, const char* method, const char* interface,
                       const char* path) {
    if (!registered) return;
    registered = false;
    if (adapter)
        adapter->callMethodAsync(method)
            .onInterface(interface)
            .withArguments(sdbus::ObjectPath(path))
            .uponReplyInvoke([](const sdbus::Error*) {});
}

} // namespace rede::bluez
