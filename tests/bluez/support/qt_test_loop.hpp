#pragma once

#include <chrono>
#include <functional>

namespace rede::test {

// The process's QCoreApplication, made on first use (main thread only).
void ensureQtApplication();

// Runs the Qt event loop until `done` holds or `timeout` passed; the result
// says whether it came.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the Qt event loop for a while: for checking that something does not happen.
void spinFor(std::chrono::milliseconds duration);

} // namespace rede::test
