#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"

#include <string>

namespace rede {

// The settings' texts that depend on the controller's values.
namespace SettingsContent {
// By the agent's one-letter code; no entry reads like off.
std::string healthText(const SourceHealthMap& health, Agent agent);
// "选择 Codex 日志目录…"
std::string chooseTitle(Agent agent);
} // namespace SettingsContent

} // namespace rede
