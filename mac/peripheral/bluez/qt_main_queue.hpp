#pragma once

#include "kit/platform/main_queue.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace rede {

// The main queue of a Qt application: work runs as a queued call in the
// application object's thread. Safe to post from any thread.
class QtMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

} // namespace rede
