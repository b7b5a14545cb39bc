#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace rede {

// The three information sheets, in the order of their buttons.
enum class InformationTopic { setup, privacy, support };
inline constexpr std::array<InformationTopic, 3> allInformationTopics{
    InformationTopic::setup, InformationTopic::privacy, InformationTopic::support};

std::string_view rawValue(InformationTopic topic); // "Setup", "Privacy", "Support"
std::string_view title(InformationTopic topic);    // "安装与连接", "隐私说明", "帮助与支持"
// Exactly the three raw values, case-sensitive.
std::optional<InformationTopic> informationTopicFromRawValue(std::string_view raw);

} // namespace rede
