#pragma once

#include "kit/link/trusted_peer.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace rede {

// What the popover and the settings read from the controller and call on it.
// `changed` fires after any observed value was set. Main thread only.
class PeripheralViewModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<RedeTask>& tasks() const = 0;
    virtual std::string status() const = 0;
    virtual bool hideCommandDetails() const = 0;
    virtual void setHideCommandDetails(bool hide) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual SourceHealthMap sourceHealth() const = 0;
    virtual std::optional<std::string> invitation() const = 0;
    virtual std::optional<std::string> comparisonCode() const = 0;
    virtual std::vector<TrustedPeer> peers() const = 0;
    virtual bool sessionActive() const = 0;
    virtual bool logCacheEnabled() const = 0;
    virtual void setLogCacheEnabled(bool enabled) = 0;

    virtual std::string directoryLabel(Agent agent) const = 0;
    // Shows the folder dialog and installs what was chosen; failures end in
    // the status line.
    virtual void chooseDirectory(Agent agent) = 0;
    virtual void removeDirectory(Agent agent) = 0;
    virtual void openPairing(bool comparison) = 0;
    virtual void cancelPairing() = 0;
    virtual void confirmComparison(bool matches) = 0;
    virtual void removePeer(const TrustedPeer& peer) = 0;

signals:
    void changed();
};

} // namespace rede
