/*
 * Translates information topics into their raw names and shown titles, and raw names back into
 * topics. The way back compares against `rawValue` itself, so a name is spelled in one place.
 */
#include "mac/ui/information_topic.hpp"

namespace rede {

std::string_view rawValue(InformationTopic topic) {
    switch (topic) {
    case InformationTopic::setup:
        return "Setup";
    case InformationTopic::privacy:
        return "Privacy";
    case InformationTopic::support:
        return "Support";
    }
    // Not reached for the three named topics; it gives other values of the enum's type a result.
    return "Setup";
}

std::string_view title(InformationTopic topic) {
    switch (topic) {
    case InformationTopic::setup:
        return "安装与连接";
    case InformationTopic::privacy:
        return "隐私说明";
    case InformationTopic::support:
        return "帮助与支持";
    }
    return "安装与连接";
}

std::optional<InformationTopic> informationTopicFromRawValue(std::string_view raw) {
    for (InformationTopic topic : allInformationTopics) {
        if (rawValue(topic) == raw) {
            return topic;
        }
    }
    return std::nullopt;
}

} // namespace rede
