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

inline constexpr const char* chooseFailedStatus = "日志目录授权失败 · 请重新选择";
inline constexpr const char* cacheNotClearedStatus = "游标缓存未能清除 · 请检查 Application Support 中 Rede 的目录权限";
} // namespace SettingsContent

} // namespace rede
