/*
 * Tests how property lists become the texts and links of the information pages. Most tests build a
 * small XML list in memory, parse it and pass it to ReleaseInformation, whose three constructor
 * arguments are the page sections, the release metadata and the bundle information with the
 * version. The file tests write into a scratch directory or read the source tree. Throughout, bad
 * or absent input has to end in an empty value or a placeholder, not in a failure.
 */
#include "mac/ui/release_information.hpp"

#include "support/scratch_directory.hpp"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace rede {
namespace {

// Wraps a body in the XML header and root element, so a test spells out just the part it is about.
std::string plist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + std::string(body) + "\n</plist>\n";
}

// Key and value are pasted in without XML escaping, so a value with & or < would make the list
// malformed and test something else.
std::string metadataPlist(std::string_view key, std::string_view value) {
    return plist("<dict><key>" + std::string(key) + "</key><string>" + std::string(value) + "</string></dict>");
}

// The list goes in as the second argument, the metadata; sections and bundle information stay
// empty.
ReleaseInformation withMetadata(std::string_view key, std::string_view value) {
    return ReleaseInformation({}, PropertyList::parse(metadataPlist(key, value)), {});
}

TEST(PropertyList, LoadsGoodFilesAndTurnsEveryFaultIntoAnEmptyDictionary) {
    test::ScratchDirectory scratch;
    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // path is returned. Binary mode writes them unchanged.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(scratch / name, std::ios::binary) << bytes;
        return scratch / name;
    };
    EXPECT_EQ(
        PropertyList::load(write("good.plist", metadataPlist("SupportURL", "https://x.example"))).string("SupportURL"),
        "https://x.example");
    EXPECT_TRUE(PropertyList::load(scratch / "missing.plist").empty());
    EXPECT_TRUE(PropertyList::load(write("empty.plist", "")).empty());
    // The string element is never closed, so this is not well-formed XML. The next case is
    // well-formed but has an array at its root, where a dictionary is needed.
    EXPECT_TRUE(PropertyList::load(write("malformed.plist", plist("<dict><key>A</key><string>x</dict>"))).empty());
    EXPECT_TRUE(PropertyList::load(write("array.plist", plist("<array><string>x</string></array>"))).empty());
    EXPECT_TRUE(PropertyList::load(write("garbage.plist", "not a property list at all")).empty());
    EXPECT_TRUE(PropertyList::load(scratch.path()).empty()); // a folder is no file
    // A damaged binary list made libplist abort; only XML is read.
    EXPECT_TRUE(PropertyList::load(REDE_SOURCE_DIR "/tests/ui/fixtures/damaged_binary.plist").empty());
}

TEST(ReleaseInformation, LoadsTheShippedResourcesFromOneFolder) {
    // REDE_SOURCE_DIR is a string literal joined to the path at compile time, so the test reads
    // the real resource files from the source tree, wherever it is run.
    const ReleaseInformation shipped = ReleaseInformation::load(REDE_SOURCE_DIR "/mac/resources");
    for (InformationTopic topic : allInformationTopics) {
        SCOPED_TRACE(std::string(rawValue(topic)));
        const auto sections = shipped.sections(topic);
        // Stops at the first topic without sections, because the loop below would pass on an empty
        // list without checking anything.
        ASSERT_FALSE(sections.empty());
        for (const InformationSection& section : sections) {
            EXPECT_FALSE(section.title.empty());
            EXPECT_FALSE(section.body.empty());
        }
    }
    // The information list ships only as a template; without it the version has placeholders.
    EXPECT_EQ(shipped.versionText(), "— (—)");
}

TEST(ReleaseInformation, ResourcesBesideTheProgramElseUnderTheDataFolder) {
    test::ScratchDirectory scratch;
    std::filesystem::create_directories(scratch / "build");
    std::filesystem::create_directories(scratch / "bin");
    // An empty file is enough: the presence of Info.plist decides, not its content. The "build"
    // folder is therefore used itself, while "bin" has no such file and resolves to share/dezovav
    // next to it.
    std::ofstream(scratch / "build/Info.plist") << "";
    EXPECT_EQ(ReleaseInformation::resourceFolder(scratch / "build"), scratch / "build");
    // The data folder was never created here, so the path is returned without requiring that it
    // exists.
    EXPECT_EQ(ReleaseInformation::resourceFolder(scratch / "bin"), scratch / "share/dezovav");
}

TEST(ReleaseInformation, SecureAddressesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://rede.example/download", true},
        {"  https://rede.example/download \n", true}, // trimmed first
        {"http://rede.example/download", false},
        {"HTTPS://rede.example/download", false},
        {"https:///path-without-host", false},
        {"https:", false},
        {"", false},
        {"ftp://rede.example", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        const auto url = withMetadata("MacDownloadURL", value).metadataURL("MacDownloadURL");
        EXPECT_EQ(url.has_value(), shown);
        if (url) {
            // Both accepted rows must give the same address, which proves that the spaces and the
            // newline are gone from the URL and not merely tolerated.
            EXPECT_EQ(url->toString().toStdString(), "https://rede.example/download");
        }
    }
    // A value that is not text counts as empty.
    const ReleaseInformation number(
        {}, PropertyList::parse(plist("<dict><key>SupportURL</key><integer>4</integer></dict>")), {});
    // The number 4 is not converted to "4"; the empty text then yields no URL either.
    EXPECT_EQ(number.metadataString("SupportURL"), "");
    EXPECT_FALSE(number.metadataURL("SupportURL"));
}

TEST(ReleaseInformation, SupportMail) {
    // White space around the address is trimmed, but a space or tab inside it refuses the address,
    // as does a missing @.
    const std::pair<const char*, bool> cases[] = {
        {"help@rede.example", true},   {" help@rede.example ", true}, {"help.rede.example", false},
        {"help @rede.example", false}, {"help@rede\texample", false}, {"", false},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(withMetadata("SupportEmail", value).supportMailURL().has_value(), shown);
    }
    // Dereferencing needs an accepted address; the same one passed in the first case above.
    const QUrl mail = *withMetadata("SupportEmail", "help@rede.example").supportMailURL();
    EXPECT_EQ(mail.scheme().toStdString(), "mailto");
    EXPECT_EQ(mail.path().toStdString(), "help@rede.example");
    EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject").toStdString(), "Rede 支持");
    // In the encoded form the space of the subject is %20, not a plus sign, and each of the two
    // Chinese characters becomes three percent-encoded UTF-8 bytes.
    EXPECT_EQ(mail.toString(QUrl::FullyEncoded).toStdString(),
              "mailto:help@rede.example?subject=Rede%20%E6%94%AF%E6%8C%81");
    // Characters that would start a query or fragment stay inside the address.
    const QUrl tricky = *withMetadata("SupportEmail", "a@b?cc=x@evil.example").supportMailURL();
    EXPECT_EQ(tricky.path().toStdString(), "a@b?cc=x@evil.example");
    // The single item is the subject. Had the question mark ended the address, cc would be a
    // second item and add a recipient.
    EXPECT_EQ(QUrlQuery(tricky).queryItems().size(), 1);
}

TEST(ReleaseInformation, ProviderAndVersion) {
    // A value of nothing but spaces is trimmed to an empty one, so it counts as not given.
    EXPECT_EQ(withMetadata("DeveloperName", "   ").metadataString("DeveloperName"), "");
    EXPECT_EQ(withMetadata("DeveloperName", " Rede Labs\n").metadataString("DeveloperName"), "Rede Labs");

    // Here the list is the third argument, the bundle information, which versionText reads.
    const auto info = [](std::string_view body) {
        return ReleaseInformation({}, {}, PropertyList::parse(plist(body)));
    };
    EXPECT_EQ(info("<dict><key>CFBundleShortVersionString</key><string>1.4</string>"
                   "<key>CFBundleVersion</key><string>27</string></dict>")
                  .versionText(),
              "1.4 (27)");
    EXPECT_EQ(info("<dict><key>CFBundleShortVersionString</key><string>1.4</string></dict>").versionText(), "1.4 (—)");
    // The two halves fall back separately. The version is a real number and not text, so it
    // becomes a dash, while the build number 27 is still shown.
    EXPECT_EQ(info("<dict><key>CFBundleShortVersionString</key><real>1.4</real>"
                   "<key>CFBundleVersion</key><string>27</string></dict>")
                  .versionText(),
              "— (27)");
    EXPECT_EQ(ReleaseInformation({}, {}, {}).versionText(), "— (—)");
}

TEST(ReleaseInformation, SectionsKeepOrderAndRefuseWrongShapes) {
    // Setup holds two entries with the same title and one without a body; Privacy has a number as
    // body; Support is a dictionary where an array is expected; and the lower-case "setup" is a
    // different key, whose entry must not turn up among the Setup sections.
    const ReleaseInformation information(PropertyList::parse(plist(R"(<dict>
            <key>Setup</key><array>
              <dict><key>Title</key><string>Same</string><key>Body</key><string>one</string></dict>
              <dict><key>Title</key><string>Same</string><key>Body</key><string>two</string></dict>
              <dict><key>Title</key><string>No body</string></dict>
            </array>
            <key>Privacy</key><array>
              <dict><key>Title</key><string>A</string><key>Body</key><integer>3</integer></dict>
            </array>
            <key>Support</key><dict><key>Title</key><string>A</string></dict>
            <key>setup</key><array><dict><key>Title</key><string>lower case</string></dict></array>
        </dict>)")),
                                         {}, {});
    // Equal titles are neither merged nor reordered, and a missing body becomes empty text. A body
    // of the wrong type is treated more strictly: the Privacy entry is dropped.
    EXPECT_EQ(information.sections(InformationTopic::setup),
              (std::vector<InformationSection>{{"Same", "one"}, {"Same", "two"}, {"No body", ""}}));
    EXPECT_TRUE(information.sections(InformationTopic::privacy).empty());
    EXPECT_TRUE(information.sections(InformationTopic::support).empty());
}

TEST(InformationTopic, RawValues) {
    // Raw values match with case, and unknown text gives no topic instead of a default one.
    EXPECT_EQ(informationTopicFromRawValue("Privacy"), InformationTopic::privacy);
    EXPECT_FALSE(informationTopicFromRawValue("privacy"));
    EXPECT_FALSE(informationTopicFromRawValue(""));
    EXPECT_EQ(title(InformationTopic::support), "帮助与支持");
}

} // namespace
} // namespace rede
