/*
 * Pins the flag strings that gattFlags derives from the properties and permissions of a
 * RedeGATTSecurity, for four attributes under both the unencrypted and the encrypted setting. The
 * flags are compared as vectors, so their order counts as well as their content.
 */
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/bluez/gatt_flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rede {
namespace {

using Flags = std::vector<std::string>;
using Attribute = RedeGATTSecurity::Attribute;

TEST(GattFlagsTest, EachCharacteristicGetsBluezsFlagsForItsPropertiesAndPermissions) {
    struct Case {
        RedeGATTSecurity security;
        Attribute attribute;
        Flags flags;
    };
    // Encryption adds to the plain flags instead of replacing them: control goes from write to
    // write plus encrypt-write, while info and pairing keep the same flags under both settings.
    const std::vector<Case> cases{
        {RedeGATTSecurity::unencrypted(), Attribute::info, {"read"}},
        {RedeGATTSecurity::unencrypted(), Attribute::taskStream, {"notify"}},
        {RedeGATTSecurity::unencrypted(), Attribute::control, {"write"}},
        {RedeGATTSecurity::unencrypted(), Attribute::pairing, {"write", "indicate"}},
        {RedeGATTSecurity::encryptedStreamAndControl(), Attribute::info, {"read"}},
        {RedeGATTSecurity::encryptedStreamAndControl(),
         Attribute::taskStream,
         {"notify", "encrypt-notify", "encrypt-read"}},
        {RedeGATTSecurity::encryptedStreamAndControl(), Attribute::control, {"write", "encrypt-write"}},
        {RedeGATTSecurity::encryptedStreamAndControl(), Attribute::pairing, {"write", "indicate"}},
    };
    for (const auto& [security, attribute, flags] : cases)
        EXPECT_EQ(gattFlags(security.properties(attribute), security.permissions(attribute)), flags)
            << RedeGATTSecurity::rawValue(attribute);
}

} // namespace
} // namespace rede
