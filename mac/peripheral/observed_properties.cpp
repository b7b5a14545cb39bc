#include "mac/peripheral/observed_properties.hpp"

#include "mac/peripheral/peripheral_log.hpp"

namespace rede {

bool ObservedProperties::setStatus(std::string status) {
    if (status != status_) qCDebug(peripheralLog) << "status" << status.c_str();
    return assign(Property::status, status_, std::move(status));
}

} // namespace rede
