/*
 * Adapts the controller to the interface that the widgets are written against. Each call goes
 * straight through and nothing is cached, so a widget that handles `changed` reads the
 * controller's present values. The setters here emit nothing themselves; news of a change comes
 * back through the observer.
 */
#pragma once

#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/sources/directory_picker.hpp"
#include "mac/ui/peripheral_view_model.hpp"

namespace rede {

// The controller as the widgets see it: its observer becomes `changed`.
class MacPeripheralViewModel final : public PeripheralViewModel {
public:
    // Keeps references to both, so the controller and the picker must outlive this object.
    MacPeripheralViewModel(MacPeripheral& peripheral, DirectoryPicker& picker, QObject* parent = nullptr);

    // Hands on a reference rather than a copy; take a copy of what must outlast the next change.
    const std::vector<RedeTask>& tasks() const override { return peripheral_.tasks(); }
    std::string status() const override { return peripheral_.status(); }
    bool hideCommandDetails() const override { return peripheral_.hideCommandDetails(); }
    void setHideCommandDetails(bool hide) override { peripheral_.setHideCommandDetails(hide); }
    bool enabled() const override { return peripheral_.enabled(); }
    void setEnabled(bool enabled) override { peripheral_.setEnabled(enabled); }
    SourceHealthMap sourceHealth() const override { return peripheral_.sourceHealth(); }
    std::optional<std::string> invitation() const override { return peripheral_.invitation(); }
    std::optional<std::string> comparisonCode() const override { return peripheral_.comparisonCode(); }
    std::vector<TrustedPeer> peers() const override { return peripheral_.peers(); }
    bool sessionActive() const override { return peripheral_.sessionActive(); }
    bool logCacheEnabled() const override { return peripheral_.logCacheEnabled(); }
    void setLogCacheEnabled(bool enabled) override { peripheral_.setLogCacheEnabled(enabled); }

    std::string directoryLabel(Agent agent) const override { return peripheral_.directoryLabel(agent); }
    // The one call that needs the picker, which is passed along with it.
    void chooseDirectory(Agent agent) override { peripheral_.selectDirectory(agent, picker_); }
    void removeDirectory(Agent agent) override { peripheral_.removeDirectory(agent); }
    void openPairing(bool comparison) override { peripheral_.openPairing(comparison); }
    void cancelPairing() override { peripheral_.cancelPairing(); }
    void confirmComparison(bool matches) override { peripheral_.confirmComparison(matches); }
    void removePeer(const TrustedPeer& peer) override { peripheral_.removePeer(peer); }

private:
    MacPeripheral& peripheral_;
    DirectoryPicker& picker_;
    // Declared last because its initialiser uses `peripheral_`, and members are initialised in
    // declaration order. The observer captures `this`, so it must not outlive this object.
    Observation observation_;
};

} // namespace rede
