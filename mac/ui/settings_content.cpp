/*
 * Turns an agent's log source state and its name into the Chinese texts of the settings, without
 * keeping any state.
 */
#include "mac/ui/settings_content.hpp"

namespace rede {

std::string SettingsContent::healthText(const SourceHealthMap& health, Agent agent) {
    const auto found = health.find(code(agent));
    if (found == health.end()) {
        return "未接入";
    }
    switch (found->second) {
    case SourceHealth::ok:
        return "日志可读";
    case SourceHealth::off:
        return "未接入";
    case SourceHealth::permission:
        return "需要授权";
    case SourceHealth::error:
        return "读取异常";
    }
    // Reached only by a value outside the four cases; it reads like a missing entry.
    return "未接入";
}

std::string SettingsContent::chooseTitle(Agent agent) {
    return "选择 " + std::string(displayName(agent)) + " 日志目录…";
}

} // namespace rede
