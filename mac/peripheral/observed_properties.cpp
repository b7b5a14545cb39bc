/*
 * Routes the status text through assign, so an unchanged text notifies nobody.
 */
#include "mac/peripheral/observed_properties.hpp"

namespace rede {

bool ObservedProperties::assignStatus(std::string status) {
    return assign(Property::status, status_, std::move(status));
}

} // namespace rede
