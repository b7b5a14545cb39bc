/*
 * Serves texts, links and the version from three property lists held as members. A list that could
 * not be read is empty, so `load` reports no failure; it shows later as empty text, no URL, a dash
 * or no sections. The link and mail checks start from `metadataString`, so they see trimmed text.
 */
#include "mac/ui/release_information.hpp"

#include "kit/platform/path.hpp"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrlQuery>

namespace rede {

ReleaseInformation::ReleaseInformation(PropertyList content, PropertyList metadata, PropertyList info)
    : content_(std::move(content)), metadata_(std::move(metadata)), info_(std::move(info)) {}

ReleaseInformation ReleaseInformation::load(const std::string& resourceFolder) {
    const auto path = [&](std::string_view name) { return joinPath(resourceFolder, std::string(name) + ".plist"); };
    return ReleaseInformation(PropertyList::load(path(contentName)), PropertyList::load(path(metadataName)),
                              PropertyList::load(path(infoName)));
}

std::string ReleaseInformation::resourceFolder(const std::string& programFolder) {
    const QString beside = QString::fromStdString(programFolder);
    // The information list alone decides; whether the other two lie beside it is not checked.
    if (QFileInfo::exists(beside + "/" + QString::fromUtf8(infoName.data(), infoName.size()) + ".plist")) {
        return programFolder;
    }
    // The ".." is resolved in the text of the path: a program in /usr/bin gives
    // /usr/share/dezovav.
    return QDir::cleanPath(beside + "/../share/dezovav").toStdString();
}

std::string ReleaseInformation::metadataString(std::string_view key) const {
    return QString::fromStdString(metadata_.string(key).value_or("")).trimmed().toStdString();
}

std::optional<QUrl> ReleaseInformation::metadataURL(std::string_view key) const {
    const std::string text = metadataString(key);
    // QUrl lowercases schemes; the scheme must be written in lower case.
    if (!text.starts_with("https:")) {
        return std::nullopt;
    }
    // Strict mode rejects a malformed address instead of repairing it.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // "https:page" passes the prefix test and parses, but has no host and is refused here.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> ReleaseInformation::supportMailURL() const {
    const QString address = QString::fromStdString(metadataString("SupportEmail"));
    // An absent address is an empty string and ends here too.
    if (!address.contains(QLatin1Char('@'))) {
        return std::nullopt;
    }
    // The ends are already trimmed, so this finds white space inside the address.
    for (const QChar character : address) {
        if (character.isSpace()) {
            return std::nullopt;
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Decoded: "?" or "#" in the address stay part of the address.
    url.setPath(address, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Rede 支持"));
    url.setQuery(query);
    // Setting the parts one by one reports no error, so the finished URL is tested once.
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// With neither key present the text is "— (—)".
std::string ReleaseInformation::versionText() const {
    return info_.string("CFBundleShortVersionString").value_or("—") + " (" +
           info_.string("CFBundleVersion").value_or("—") + ")";
}

std::vector<InformationSection> ReleaseInformation::sections(InformationTopic topic) const {
    std::vector<InformationSection> sections;
    // A single malformed entry makes this lookup give nothing, so the topic then has no sections
    // at all, not just one fewer.
    const auto entries = content_.arrayOfStringDictionaries(rawValue(topic));
    if (!entries) {
        return sections;
    }
    for (const PropertyList::Strings& entry : *entries) {
        InformationSection section;
        // Other keys are ignored. An entry without a title or body still adds its section, with
        // that text left empty, so sections match the entries in number and order.
        for (const auto& [key, value] : entry) {
            if (key == "Title") {
                section.title = value;
            } else if (key == "Body") {
                section.body = value;
            }
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

} // namespace rede
