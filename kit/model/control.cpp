/*
 * Maps control kinds and cadences to their raw names and back through one name table per enum, and
 * builds the hello and resync messages.
 */
#include "kit/model/control.hpp"

#include <array>

namespace rede {

namespace {

// Each name sits at the index of its enumerator, so "focus" at index 2 is ControlKind::focus. A
// new kind must go in at the same place in both.
constexpr std::array<std::string_view, 5> controlKindRawValues{"hello", "resync", "focus", "cadence", "unpair"};
constexpr std::array<std::string_view, 2> cadenceRawValues{"normal", "lowpower"};

// Matches exactly, case included, and gives nothing for an unknown name.
template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::string_view, N>& rawValues, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rawValues[i] == raw) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(ControlKind kind) { return controlKindRawValues[static_cast<std::size_t>(kind)]; }
std::optional<ControlKind> controlKindFromRawValue(std::string_view raw) {
    return lookup<ControlKind>(controlKindRawValues, raw);
}

std::string_view rawValue(Cadence cadence) { return cadenceRawValues[static_cast<std::size_t>(cadence)]; }
std::optional<Cadence> cadenceFromRawValue(std::string_view raw) { return lookup<Cadence>(cadenceRawValues, raw); }

Control Control::hello(std::uint32_t last, std::int64_t mtu) {
    Control control(ControlKind::hello);
    control.app = "0.1 (1)";
    control.proto = std::vector<std::int64_t>{1};
    control.last = last;
    control.mtu = mtu;
    return control;
}

Control Control::resync(std::optional<std::string> reason) {
    Control control(ControlKind::resync);
    control.reason = std::move(reason);
    return control;
}

} // namespace rede
