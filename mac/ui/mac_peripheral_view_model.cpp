/*
 * Subscribes to the controller when built and turns each property change, whichever it is, into
 * `changed`.
 */
#include "mac/ui/mac_peripheral_view_model.hpp"

namespace rede {

MacPeripheralViewModel::MacPeripheralViewModel(MacPeripheral& peripheral, DirectoryPicker& picker, QObject* parent)
    : PeripheralViewModel(parent), peripheral_(peripheral), picker_(picker),
      observation_(peripheral_.addObserver([this](MacPeripheral::Property) { emit changed(); })) {}

} // namespace rede
