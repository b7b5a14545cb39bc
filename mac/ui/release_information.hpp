#pragma once

#include "mac/ui/information_topic.hpp"
#include "mac/ui/property_list.hpp"

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

struct InformationSection {
    std::string title;
    std::string body;
    friend bool operator==(const InformationSection&, const InformationSection&) = default;
};

// What the information sheets show beyond their fixed texts: sections from
// "ReleaseContent", links and the provider from "ReleaseMetadata", and the
// version from the information list. Loaded once, by whoever builds it.
class ReleaseInformation {
public:
    static constexpr std::string_view contentName = "ReleaseContent";
    static constexpr std::string_view metadataName = "ReleaseMetadata";
    static constexpr std::string_view infoName = "Info";

    ReleaseInformation(PropertyList content, PropertyList metadata, PropertyList info);
    // Reads ReleaseContent.plist, ReleaseMetadata.plist and Info.plist from one folder.
    static ReleaseInformation load(const std::string& resourceFolder);
    // Beside the program in a build tree, else ../share/dezovav once installed.
    static std::string resourceFolder(const std::string& programFolder);

    // The text value, trimmed; empty when absent or not text.
    std::string metadataString(std::string_view key) const;
    // Only "https" (as written) with a host.
    std::optional<QUrl> metadataURL(std::string_view key) const;
    // mailto with the subject "Rede 支持", for an address with an "@" and no white space.
    std::optional<QUrl> supportMailURL() const;
    // "1.4 (27)"; "—" for a missing key.
    std::string versionText() const;
    std::vector<InformationSection> sections(InformationTopic topic) const;

private:
    PropertyList content_;
    PropertyList metadata_;
    PropertyList info_;
};

} // namespace rede
