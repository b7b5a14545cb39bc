#pragma once

#include <functional>

namespace rede {

// The thread that owns the controller, the sources and the UI. Work posted
// from any thread runs there later, in the order it was posted.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace rede
