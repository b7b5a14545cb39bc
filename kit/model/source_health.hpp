#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// The health of one agent's log source.
enum class SourceHealth : std::uint8_t { ok, off, permission, error };

std::string_view rawValue(SourceHealth health); // "ok", "off", "perm", "err"
std::optional<SourceHealth> sourceHealthFromRawValue(std::string_view raw);

// Health keyed by agent wire code ("x", "c", "u").
using SourceHealthMap = std::map<std::string, SourceHealth, std::less<>>;

} // namespace rede
