/*
 * Converts health values to short texts and back through one table, indexed by the enumerator's
 * number.
 */
#include "kit/model/source_health.hpp"

#include <array>

namespace rede {

namespace {
// Must keep the enumerators' order: permission is 2, so it gives "perm".
constexpr std::array<std::string_view, 4> healthRawValues{"ok", "off", "perm", "err"};
}

std::string_view rawValue(SourceHealth health) { return healthRawValues[static_cast<std::size_t>(health)]; }

std::optional<SourceHealth> sourceHealthFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < healthRawValues.size(); ++i) {
        if (healthRawValues[i] == raw) return static_cast<SourceHealth>(i);
    }
    // Matching is exact: "permission" ends here.
    return std::nullopt;
}

} // namespace rede
