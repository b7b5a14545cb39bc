#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace rede {

// Which characteristics demand BLE link encryption, and the time budgets of a
// connection. The Mac demands none: the session cipher protects the payloads.
struct RedeGATTSecurity {
    // In the order of the service's characteristics.
    enum class Attribute : std::uint8_t { info, taskStream, control, pairing };
    static constexpr std::array<Attribute, 4> allAttributes{Attribute::info, Attribute::taskStream, Attribute::control,
                                                            Attribute::pairing};
    static std::string_view rawValue(Attribute attribute);
    // Nothing for any text but the four raw values (case-sensitive).
    static std::optional<Attribute> attribute(std::string_view rawValue);
    static std::string_view uuid(Attribute attribute);

    struct Budgets {
        double handshake = 5.0;
        double hello = 5.0;

        static constexpr Budgets standard() { return Budgets{}; }
        friend constexpr bool operator==(const Budgets&, const Budgets&) = default;
    };

    std::set<Attribute> encrypted;

    static RedeGATTSecurity unencrypted() { return {}; }
    static RedeGATTSecurity encryptedStreamAndControl() { return {{Attribute::taskStream, Attribute::control}}; }

    bool requiresLinkEncryption() const { return !encrypted.empty(); }
    // Property bits (RedeBluetooth::Property) of a characteristic under this value.
    std::uint16_t properties(Attribute attribute) const;
    // Permission bits (RedeBluetooth::Permission) of a characteristic under this value.
    std::uint8_t permissions(Attribute attribute) const;
    // True when w < y, w < z and, if any attribute demands encryption, x ≤ 0.
    bool budgetPredicate(double w, double x, double y, double z) const;

    friend bool operator==(const RedeGATTSecurity&, const RedeGATTSecurity&) = default;
};

} // namespace rede
