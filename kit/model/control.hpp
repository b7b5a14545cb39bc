#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

enum class ControlKind : std::uint8_t { hello, resync, focus, cadence, unpair };
std::string_view rawValue(ControlKind kind); // the case names
std::optional<ControlKind> controlKindFromRawValue(std::string_view raw);

enum class Cadence : std::uint8_t { normal, lowpower };
std::string_view rawValue(Cadence cadence); // "normal", "lowpower"
std::optional<Cadence> cadenceFromRawValue(std::string_view raw);

// One message from the phone to the Mac. The JSON key of each field is its name.
struct Control {
    std::int64_t v = 1;
    ControlKind t = ControlKind::hello;
    std::optional<std::string> app;
    std::optional<std::vector<std::int64_t>> proto;
    std::optional<std::uint32_t> last;
    std::optional<std::int64_t> mtu;
    std::optional<std::string> dev;
    std::optional<std::string> reason;
    std::optional<std::string> i;  // short task id (focus)
    std::optional<std::string> id; // full task id (focus)
    std::optional<Cadence> mode;

    Control() = default;
    explicit Control(ControlKind kind) : t(kind) {}

    static Control hello(std::uint32_t last, std::int64_t mtu);
    static Control resync(std::optional<std::string> reason);

    friend bool operator==(const Control&, const Control&) = default;
};

} // namespace rede
