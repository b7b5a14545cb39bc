/*
 * Checks the settings pane, its information sheets and the switch widget by driving real widgets
 * with a fake view model. The fixture's tests set fields on the model, call publish() for later
 * changes, and read the result from labels and buttons found by object name; clicks are read back
 * from model.calls. Addresses the sheets open land in a vector through a callback instead of a
 * browser. The pane is built on first access, so starting state has to be in place before that.
 * Two tests without the fixture compare switch pixels and compute sheet sizes.
 */
#include "mac/ui/mac_settings.hpp"
#include "mac/ui/release_information_view.hpp"
#include "mac/ui/switch_toggle.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace rede {
namespace {

// Wraps a body in the XML header and plist element so that a test spells out just its dict.
// Nothing is escaped, so the body must already be well-formed XML.
std::string plist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>";
}

// settings_ is declared last and so destroyed first, before the vector its callback writes to and
// the model and information it was built from. Keep that order when adding members.
class SettingsView : public ::testing::Test {
protected:
    // Builds the pane on the first call and returns the same one afterwards. A test that replaces
    // information or wants other starting values in the model does so before calling this,
    // directly or through text() or hasLabel().
    MacSettings& settings() {
        if (!settings_) {
            settings_ = std::make_unique<MacSettings>(
                model, information, [this](const QUrl& url) { opened.push_back(url); },
                RedeStyle{ColorScheme::dark, false});
            settings_->show();
        }
        return *settings_;
    }
    // A label that isn't found yields "<missing>", so the comparison fails with a readable value
    // instead of dereferencing null.
    QString text(const char* name) {
        auto* label = settings().findChild<QLabel*>(QString::fromUtf8(name));
        return label == nullptr ? QStringLiteral("<missing>") : label->text();
    }
    // isVisibleTo asks whether the label would show if the pane did, so one that still exists but
    // is hidden, itself or through a parent inside the pane, counts as absent.
    bool hasLabel(const QString& text) {
        for (QLabel* label : settings().findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(&settings())) {
                return true;
            }
        }
        return false;
    }

    test::FakeViewModel model;
    ReleaseInformation information{{}, {}, {}};
    std::vector<QUrl> opened;
    std::unique_ptr<MacSettings> settings_;
};

TEST_F(SettingsView, HealthDirectoriesAndPeersFollowTheController) {
    EXPECT_EQ(text("health-claude").toStdString(), "未接入");
    EXPECT_EQ(text("health-codex").toStdString(), "未接入");
    EXPECT_TRUE(hasLabel(QStringLiteral("尚未配对")));
    EXPECT_TRUE(settings().findChildren<QLabel*>(QStringLiteral("peer-name")).isEmpty());

    // The checks below tie "x" to codex and "c" to claude. The error under "u" is there to prove
    // that a source without a row of its own leaves no text behind.
    model.health = {{"x", SourceHealth::ok}, {"c", SourceHealth::permission}, {"u", SourceHealth::error}};
    model.labels[Agent::codex] = "sessions · 只读授权";
    model.statusText = "";
    // Names come from other devices, so these carry what Qt would otherwise interpret: tags that a
    // label could render as rich text, and an ampersand that a button could take as a shortcut
    // mark.
    model.peerList = {TrustedPeer{{1}, "<b>Anna</b>'s iPhone", Date{}, std::nullopt},
                      TrustedPeer{{2}, "Work & Play", Date{}, std::nullopt}};
    model.publish();
    EXPECT_EQ(text("health-codex").toStdString(), "日志可读");
    EXPECT_EQ(text("health-claude").toStdString(), "需要授权");
    EXPECT_FALSE(hasLabel(QStringLiteral("读取异常"))); // Cursor shows nowhere
    EXPECT_EQ(text("directory-codex").toStdString(), "sessions · 只读授权");
    EXPECT_EQ(text("directory-claude").toStdString(), "未选择日志目录");
    // statusText is empty at this point, and the status label still has to count as shown.
    EXPECT_TRUE(settings().findChild<QLabel*>(QStringLiteral("settings-status"))->isVisibleTo(&settings()));
    EXPECT_FALSE(hasLabel(QStringLiteral("尚未配对")));
    QApplication::processEvents();

    const auto names = settings().findChildren<QLabel*>(QStringLiteral("peer-name"));
    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(names.size(), 2);
    for (QLabel* name : names) {
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(names[0]->text().toStdString(), "<b>Anna</b>'s iPhone");
    // The second button must remove the second peer: the buttons follow the order of peerList, and
    // the name reaches the model with its ampersand intact.
    settings().findChildren<QPushButton*>(QStringLiteral("peer-remove"))[1]->click();
    EXPECT_EQ(model.calls.back(), "removePeer Work & Play");

    // A 64-byte name without a break and a long folder name keep the view as wide as it is given, so the
    // buttons at the trailing edge stay in sight.
    model.peerList = {TrustedPeer{{3}, std::string(64, 'W'), Date{}, std::nullopt}};
    model.labels[Agent::claude] = std::string(90, 'p') + " · 只读授权";
    model.publish();
    QApplication::processEvents();
    constexpr int width = 338;
    // A layout won't normally shrink below its minimum size hint, so text that can't wrap or
    // shorten would show up here as a hint above 338.
    EXPECT_LE(settings().minimumSizeHint().width(), width);
    // The height depends on the width because text wraps, so it is asked for at this exact width.
    settings().resize(width, settings().heightForWidth(width));
    QApplication::processEvents();
    for (const char* name : {"peer-remove", "remove-claude", "remove-codex"}) {
        QPushButton* button = settings().findChild<QPushButton*>(QString::fromUtf8(name));
        ASSERT_NE(button, nullptr) << name;
        // Maps the point just past the button's right edge into the pane's coordinates. A result
        // above 338 means that the button is cut off, even if its left part still shows.
        EXPECT_LE(button->mapTo(&settings(), QPoint(button->width(), 0)).x(), width) << name;
    }
}

TEST_F(SettingsView, TogglesWriteTheControllersSettings) {
    // Set before the first settings() call, so the boxes must pick up their starting state while
    // the pane is built. The two values differ to catch swapped boxes.
    model.pushing = true;
    model.cache = false;
    auto boxes = settings().findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isChecked());
    boxes[0]->click();
    boxes[1]->click();
    // Comparing the whole list also proves that building the pane wrote nothing: each click
    // accounts for one entry, with the value flipped from its start.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"enabled=false", "logCacheEnabled=true"}));
    // A change from elsewhere moves the toggle without writing back.
    model.pushing = true;
    model.publish();
    EXPECT_TRUE(boxes[0]->isChecked());
    // Still the two entries from the clicks; a toggle that reported its own update as a user
    // change would add a third.
    EXPECT_EQ(model.calls.size(), 2u);
}

TEST_F(SettingsView, DirectoryButtonsCallTheControllersActions) {
    settings().findChild<QPushButton*>(QStringLiteral("choose-codex"))->click();
    // The whole list is compared, so one click must lead to exactly one call.
    EXPECT_EQ(model.calls, std::vector<std::string>{"chooseDirectory codex"});
    // The controller's status line shows here.
    model.statusText = "日志目录授权失败 · 请重新选择";
    model.publish();
    EXPECT_EQ(text("settings-status").toStdString(), "日志目录授权失败 · 请重新选择");
    settings().findChild<QPushButton*>(QStringLiteral("remove-claude"))->click();
    EXPECT_EQ(model.calls.back(), "removeDirectory claude");
}

TEST_F(SettingsView, InformationSheetsShowOnlyProperLinks) {
    // Assigned before the pane exists. The three lists supply the support texts, the addresses and
    // the version. The website uses plain http and the developer name is only spaces, so both must
    // be dropped later on.
    information = ReleaseInformation(
        PropertyList::parse(plist("<dict><key>Support</key><array><dict><key>Title</key><string>Q</string>"
                                  "<key>Body</key><string>A</string></dict></array></dict>")),
        PropertyList::parse(plist("<dict><key>SupportURL</key><string>https://help.example</string>"
                                  "<key>WebsiteURL</key><string>http://rede.example</string>"
                                  "<key>SupportEmail</key><string>help@rede.example</string>"
                                  "<key>DeveloperName</key><string>  </string></dict>")),
        PropertyList::parse(plist("<dict><key>CFBundleShortVersionString</key><string>0.1</string>"
                                  "<key>CFBundleVersion</key><string>7</string></dict>")));
    EXPECT_EQ(text("info-version").toStdString(), "Rede 0.1 (7)");
    // The topic is empty while no sheet is open; it is set by the info buttons and cleared again
    // by the sheet's done button.
    ASSERT_FALSE(settings().links().topic());

    settings().findChild<QPushButton*>(QStringLiteral("info-Support"))->click();
    ASSERT_EQ(settings().links().topic(), InformationTopic::support);
    ReleaseInformationView* sheet = settings().links().sheet();
    std::vector<std::string> links;
    for (QPushButton* link : sheet->findChildren<QPushButton*>(QStringLiteral("info-link"))) {
        links.push_back(link->accessibleName().toStdString());
    }
    // Three addresses went in and two links come out: the https support site and the mail address.
    // The http website is left out.
    EXPECT_EQ(links, (std::vector<std::string>{"支持网站", "联系开发者"}));
    // Index 1 is the mail link, as the list above has just established; the address arrives as a
    // mailto URL.
    sheet->findChildren<QPushButton*>(QStringLiteral("info-link"))[1]->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme().toStdString(), "mailto");
    bool version = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        version = version || label->text() == QStringLiteral("版本 0.1 (7)");
    }
    EXPECT_TRUE(version);
    sheet->findChild<QPushButton*>(QStringLiteral("info-done"))->click();
    EXPECT_FALSE(settings().links().topic());

    // The privacy sheet: no provider line for a blank name, no policy link without an address.
    settings().findChild<QPushButton*>(QStringLiteral("info-Privacy"))->click();
    // Fetched again after reopening, since the pointer from the first sheet need not outlive its
    // done button.
    sheet = settings().links().sheet();
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("info-provider")), nullptr);
    EXPECT_TRUE(sheet->findChildren<QPushButton*>(QStringLiteral("info-link")).isEmpty());
    // The full size, the same that sizeFor gives for a roomy screen in the last test.
    EXPECT_EQ(sheet->size(), QSize(500, 570));

    // The sheet is dark throughout: its always-shown scroll bar is drawn in the dark scheme too.
    QScrollBar* bar = sheet->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage image = bar->grab().toImage();
    double lightness = 0;
    // Averages lightness, which runs from 0 to 255, over the whole bar. A mean below 80 allows for
    // a brighter handle but not for a light groove.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            lightness += image.pixelColor(x, y).lightness();
        }
    }
    EXPECT_LT(lightness / (image.width() * image.height()), 80);
}

TEST_F(SettingsView, ScreenReadersHearHeadingsAndLinksInTheSheets) {
    information = ReleaseInformation(
        PropertyList::parse(plist("<dict><key>Support</key><array><dict><key>Title</key><string>Q</string>"
                                  "<key>Body</key><string>A</string></dict></array></dict>")),
        PropertyList::parse(plist("<dict><key>SupportURL</key><string>https://help.example</string></dict>")), {});
    // Reads the role through Qt's accessibility interface, which is what a screen reader is given,
    // rather than from the widget's class.
    const auto roleOf = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->role(); };
    EXPECT_EQ(roleOf(settings().findChildren<QLabel*>()[0]), QAccessible::Heading); // "设置"

    settings().findChild<QPushButton*>(QStringLiteral("info-Support"))->click();
    ReleaseInformationView* sheet = settings().links().sheet();
    auto* title = sheet->findChild<QLabel*>(QStringLiteral("info-title"));
    auto* section = sheet->findChild<QLabel*>(QStringLiteral("info-section-title"));
    auto* link = sheet->findChild<QPushButton*>(QStringLiteral("info-link"));
    // Guards all three pointers at once, as everything below dereferences them.
    ASSERT_TRUE(title && section && link);
    for (QLabel* heading : {title, section}) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(heading);
        EXPECT_EQ(spoken->role(), QAccessible::Heading);
        EXPECT_EQ(spoken->text(QAccessible::Name), heading->text());
    }
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(link);
    EXPECT_EQ(spoken->role(), QAccessible::Link);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), "支持网站");
    ASSERT_NE(spoken->actionInterface(), nullptr);
    // Presses the link the way assistive technology does, without a mouse event. It must end in
    // the same callback as a click, so the address appears in opened.
    spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), "https://help.example");

    // Seen, too: a link is underlined and coloured unlike the section title above it.
    EXPECT_TRUE(link->font().underline());
    EXPECT_FALSE(section->font().underline());
    EXPECT_NE(link->palette().color(QPalette::ButtonText), section->palette().color(QPalette::WindowText));
    // The picture is output only; no check depends on it.
    test::saveShot(*sheet, QStringLiteral("information-sheet-links"));
}

// Renders the toggle in four combinations, two colour schemes by off and on, and samples three
// points along its middle line.
TEST(SwitchToggleLook, OnAndOffDifferWhereTheEyeLooks) {
    // Dark and light settings alike: on fills the track with the knob at the end, off leaves it hollow.
    test::ScreenShot shot(QSize(420, 120), QColor(0x50, 0x50, 0x50));
    int row = 0;
    for (const auto& [ink, background] : {std::pair{QColor(Qt::white), QColor(0x07, 0x09, 0x0d)},
                                          std::pair{QColor(Qt::black), QColor(0xf0, 0xf0, 0xf0)}}) {
        for (const bool on : {false, true}) {
            QWidget host;
            QPalette palette = host.palette();
            palette.setColor(QPalette::Window, background);
            host.setPalette(palette);
            host.setAutoFillBackground(true);
            SwitchToggle toggle(QStringLiteral("推送任务"), ink, &host);
            toggle.setChecked(on);
            // Five pixels of margin on each side, which is why every sampled coordinate below
            // starts with 5.
            host.resize(toggle.sizeHint() + QSize(10, 10));
            toggle.move(5, 5);
            const QImage image = host.grab().toImage();
            const int middle = 5 + toggle.height() / 2;
            // The sum is x = 14, nine pixels into the track. The trailing sample mirrors it, nine
            // pixels in from the track's other end.
            const QColor leadingKnob = image.pixelColor(5 + 1 + 3 + 5, middle);
            const QColor trailingKnob = image.pixelColor(5 + SwitchToggle::trackWidth - 1 - 3 - 5, middle);
            const QColor trackCentre = image.pixelColor(5 + SwitchToggle::trackWidth / 2, middle);
            // Compares lightness only. White against the dark background is about 255 to 10, black
            // against the light one 0 to 240, so with a tolerance of 40 no pixel can be near both
            // ink and background.
            const auto near = [](const QColor& a, const QColor& b) {
                return std::abs(a.lightness() - b.lightness()) < 40;
            };
            SCOPED_TRACE(std::string(on ? "on" : "off") + (ink == Qt::white ? " on dark" : " on light"));
            EXPECT_EQ(near(trackCentre, ink), on);
            EXPECT_TRUE(near(trailingKnob, background)); // the hole when on, the empty track when off
            EXPECT_FALSE(near(leadingKnob, background)); // the filled track when on, the knob when off
            // Off goes in the left column at x = 10 and on in the right at 210; the dark pair is
            // at y = 10 and the light pair at 65.
            shot.draw(image, QPoint(10 + (on ? 200 : 0), 10 + row * 55));
        }
        ++row;
    }
    shot.save(QStringLiteral("settings-toggle-off-on"));
}

TEST(ReleaseInformationViewSize, FitsASmallScreenWithItsTitleBar) {
    EXPECT_EQ(ReleaseInformationView::sizeFor(QRect(0, 0, 1600, 1000)), QSize(500, 570));
    // 1024 × 600 with a 32-point panel: the whole sheet, title bar included, stays on screen.
    const QSize small = ReleaseInformationView::sizeFor(QRect(0, 32, 1024, 568));
    EXPECT_EQ(small.width(), 500);
    // 48 is kept back for the title bar, so the sheet itself may be at most 520 high here, less
    // than its usual 570.
    EXPECT_LE(small.height() + 48, 568);
}

} // namespace
} // namespace rede
