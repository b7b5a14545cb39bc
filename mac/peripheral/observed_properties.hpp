/*
 * Holds the controller's observable state and reports its changes. Each setter goes through
 * assign, which compares, stores, then notifies with the property's name alone, so an observer
 * reads the new value back through the getter. Both setStatus overloads build their text from the
 * status table and meet in assignStatus.
 */
#pragma once

#include "kit/link/trusted_peer.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "mac/peripheral/change_observers.hpp"
#include "mac/peripheral/status_text.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rede {

// The controller's properties the interface shows and binds.
enum class PeripheralProperty : std::uint8_t {
    tasks,
    status,
    hideCommandDetails,
    enabled,
    sourceHealth,
    invitation,
    comparisonCode,
    peers,
    sessionActive,
    logCacheEnabled,
};

// The ten observed properties of the controller, shared by its parts. Each
// setter tells the observers, with the property, when the value really
// changed, and returns whether it did.
class ObservedProperties {
public:
    using Property = PeripheralProperty;

    // The observer gets no value, old or new. The returned Observation must be kept by the caller,
    // as the attribute demands.
    [[nodiscard]] Observation addObserver(std::function<void(Property)> observer) {
        return observers_.add(std::move(observer));
    }

    // The getters for lists, maps, texts and optionals return references into this object. Their
    // contents change with the next setter that stores a new value, so copy what must outlive one.
    const std::vector<RedeTask>& tasks() const { return tasks_; }
    const std::string& status() const { return status_; }
    bool hideCommandDetails() const { return hideCommandDetails_; }
    bool enabled() const { return enabled_; }
    const SourceHealthMap& sourceHealth() const { return sourceHealth_; }
    const std::optional<std::string>& invitation() const { return invitation_; }
    const std::optional<std::string>& comparisonCode() const { return comparisonCode_; }
    const std::vector<TrustedPeer>& peers() const { return peers_; }
    bool sessionActive() const { return sessionActive_; }
    bool logCacheEnabled() const { return logCacheEnabled_; }

    bool setTasks(std::vector<RedeTask> tasks) { return assign(Property::tasks, tasks_, std::move(tasks)); }
    // The status line has this one owner: parts name a text of the table.
    bool setStatus(StatusText text) { return assignStatus(std::string(statusText(text))); }
    // The description becomes part of the text, so the same failure with a different description
    // counts as a change, while an exact repeat does not.
    bool setStatus(StatusFailure failure, std::string_view description) {
        return assignStatus(statusText(failure, description));
    }
    bool setHideCommandDetails(bool hide) { return assign(Property::hideCommandDetails, hideCommandDetails_, hide); }
    bool setEnabled(bool enabled) { return assign(Property::enabled, enabled_, enabled); }
    bool setSourceHealth(SourceHealthMap health) {
        return assign(Property::sourceHealth, sourceHealth_, std::move(health));
    }
    bool setInvitation(std::optional<std::string> url) {
        return assign(Property::invitation, invitation_, std::move(url));
    }
    bool setComparisonCode(std::optional<std::string> code) {
        return assign(Property::comparisonCode, comparisonCode_, std::move(code));
    }
    bool setPeers(std::vector<TrustedPeer> peers) { return assign(Property::peers, peers_, std::move(peers)); }
    bool setSessionActive(bool active) { return assign(Property::sessionActive, sessionActive_, active); }
    bool setLogCacheEnabled(bool enabled) { return assign(Property::logCacheEnabled, logCacheEnabled_, enabled); }

private:
    bool assignStatus(std::string status);

    // Both arguments must have the same T, which needs an equality operator. For example,
    // setEnabled(true) on a new object finds enabled_ already true, returns false and notifies
    // nobody; setEnabled(false) stores, notifies and returns true.
    template <typename T>
    bool assign(Property property, T& field, T value) {
        if (field == value) return false;
        field = std::move(value);
        // Comes after the store, so an observer that calls the getter sees the new value.
        observers_.notify(property);
        return true;
    }

    ChangeObservers<Property> observers_;
    std::vector<RedeTask> tasks_;
    // Set without a notification, since no observer can be registered yet.
    std::string status_{statusText(StatusText::startingBluetooth)};
    bool hideCommandDetails_ = true;
    bool enabled_ = true;
    SourceHealthMap sourceHealth_;
    // A secret: shown only as the QR code, never logged.
    std::optional<std::string> invitation_;
    // Empty while there is no code to compare.
    std::optional<std::string> comparisonCode_;
    std::vector<TrustedPeer> peers_;
    bool sessionActive_ = false;
    bool logCacheEnabled_ = false;
};

} // namespace rede
