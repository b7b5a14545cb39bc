/*
 * Maps the four GATT attributes to their names, UUIDs, property bits and permission bits. The name
 * and UUID lookups are fixed, while the bits depend on whether the attribute is in `encrypted`.
 * Properties and permissions read that same set, so one change to it moves both together.
 */
#include "kit/link/rede_gatt_security.hpp"

#include "kit/link/rede_bluetooth.hpp"

namespace rede {

namespace {
using Property = RedeBluetooth::Property;
using Permission = RedeBluetooth::Permission;
} // namespace

std::string_view RedeGATTSecurity::rawValue(Attribute attribute) {
    switch (attribute) {
    case Attribute::info:
        return "info";
    case Attribute::taskStream:
        return "taskStream";
    case Attribute::control:
        return "control";
    case Attribute::pairing:
        return "pairing";
    }
    // Reached only by a value outside the enum. `attribute` walks just the four real ones, so
    // empty text matches none of them.
    return {};
}

std::optional<RedeGATTSecurity::Attribute> RedeGATTSecurity::attribute(std::string_view raw) {
    for (Attribute candidate : allAttributes)
        if (rawValue(candidate) == raw) return candidate;
    return std::nullopt;
}

std::string_view RedeGATTSecurity::uuid(Attribute attribute) {
    switch (attribute) {
    case Attribute::info:
        return RedeBluetooth::infoUUID;
    case Attribute::taskStream:
        return RedeBluetooth::taskStreamUUID;
    case Attribute::control:
        return RedeBluetooth::controlUUID;
    case Attribute::pairing:
        return RedeBluetooth::pairingUUID;
    }
    return {};
}

std::uint16_t RedeGATTSecurity::properties(Attribute attribute) const {
    const bool secured = encrypted.contains(attribute);
    switch (attribute) {
    case Attribute::info:
        return Property::read;
    case Attribute::taskStream:
        return secured ? Property::notify | Property::notifyEncryptionRequired : Property::notify;
    // `encrypted` makes no difference to the property bits here or for `info`; for these two it
    // shows only in `permissions`.
    case Attribute::control:
        return Property::write;
    case Attribute::pairing: {
        // The encryption bit is added to the plain ones, so a secured attribute still offers write
        // and indicate.
        const std::uint16_t plain = Property::write | Property::indicate;
        return secured ? plain | Property::indicateEncryptionRequired : plain;
    }
    }
    return 0;
}

std::uint8_t RedeGATTSecurity::permissions(Attribute attribute) const {
    const bool secured = encrypted.contains(attribute);
    switch (attribute) {
    case Attribute::info:
    case Attribute::taskStream:
        return secured ? Permission::readEncryptionRequired : Permission::readable;
    case Attribute::control:
    case Attribute::pairing:
        return secured ? Permission::writeEncryptionRequired : Permission::writeable;
    }
    return 0;
}

// All comparisons with `y` and `z` are strict: w = 5 with y = 5 fails. With encryption demanded, x
// = 0 passes and x = 0.5 fails; with an empty set x is ignored.
bool RedeGATTSecurity::budgetPredicate(double w, double x, double y, double z) const {
    return w < y && w < z && (!requiresLinkEncryption() || !(x > 0));
}

} // namespace rede
