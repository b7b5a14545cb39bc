/*
 * Builds a fixed-size dialog for one information topic: a heading row with the closing button,
 * then a scroll area with the topic's sections and links. All the work happens in the constructor,
 * which reads the release information once and keeps no reference to it; only the topic stays as a
 * member. Links don't open anything themselves but pass their address to the opener they were
 * given.
 */
#include "mac/ui/release_information_view.hpp"

#include "mac/ui/accessible_role.hpp"
#include "mac/ui/plain_button.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace rede {
ReleaseInformationView::ReleaseInformationView(InformationTopic topic, const ReleaseInformation& information,
                                               LinkOpener opener, QWidget* parent)
    : QDialog(parent), topic_(topic) {
    setWindowTitle(qstring(title(topic)));
    // With no screen at all an empty rectangle goes to sizeFor, which then answers with the full
    // size.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    setFixedSize(sizeFor(screen != nullptr ? screen->availableGeometry() : QRect()));
    setPalette(darkSchemePalette());
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 12, 24, 0);
    QLabel* heading = plainLabel(qstring(title(topic)), systemFont(17, QFont::DemiBold), RedePalette::text());
    heading->setObjectName(QStringLiteral("info-title"));
    markAsHeading(*heading);
    header->addWidget(heading);
    header->addStretch(1);
    QPushButton* done = plainButton(QStringLiteral("完成"), systemFont(13), RedePalette::text(), 44);
    done->setObjectName(QStringLiteral("info-done"));
    done->setMinimumWidth(44);
    // Setting a style sheet replaces the button's own one, so the whole plain style is given
    // again, this time centred.
    done->setStyleSheet(plainButtonStyle(RedePalette::text(), Qt::AlignHCenter));
    // accept also deletes the dialog when its creator has set WA_DeleteOnClose.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which is what makes the word-wrapped labels
    // break their lines instead of running out sideways.
    scroll->setWidgetResizable(true);
    // The bar stays even where the text fits, so its presence doesn't depend on the topic's
    // length.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);

    if (topic == InformationTopic::privacy) {
        const std::string provider = information.metadataString("DeveloperName");
        // Without a provider the line is left out, rather than showing the caption with nothing
        // after it.
        if (!provider.empty()) {
            QLabel* line = plainLabel(QStringLiteral("提供方：") + QString::fromStdString(provider), systemFont(11),
                                      RedePalette::text());
            line->setObjectName(QStringLiteral("info-provider"));
            stack->addWidget(line);
        }
    }
    for (const InformationSection& section : information.sections(topic)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        QLabel* sectionTitle =
            plainLabel(QString::fromStdString(section.title), systemFont(13, QFont::DemiBold), RedePalette::text());
        sectionTitle->setWordWrap(true);
        sectionTitle->setObjectName(QStringLiteral("info-section-title"));
        markAsHeading(*sectionTitle);
        QLabel* body = plainLabel(QString::fromStdString(section.body), systemFont(13), RedePalette::secondary());
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        block->addWidget(sectionTitle);
        block->addWidget(body);
        stack->addLayout(block);
    }

    // Adds a button only when there is an address, so absent metadata leaves no dead link. It
    // captures by reference and is therefore for use inside this constructor only.
    const auto addLink = [&](const char* caption, const std::optional<QUrl>& url) {
        if (!url) {
            return;
        }
        // Unlike the headings above it: the link colour, underlined, and a link to a screen reader.
        QFont font = systemFont(13);
        font.setUnderline(true);
        QPushButton* link = plainButton(QString::fromUtf8(caption), font, RedePalette::codex(), 44);
        link->setObjectName(QStringLiteral("info-link"));
        markAsLink(*link);
        // The click comes long after the constructor has returned, so the handler holds its own
        // copies of the opener and the address.
        connect(link, &QPushButton::clicked, this, [opener, target = *url] {
            // Calling an empty std::function throws, so without an opener a click does nothing.
            if (opener) {
                opener(target);
            }
        });
        stack->addWidget(link, 0, Qt::AlignLeft);
    };
    switch (topic) {
    case InformationTopic::setup:
        addLink("下载 Mac 版 Rede", information.metadataURL("MacDownloadURL"));
        break;
    case InformationTopic::privacy:
        addLink("在线隐私政策", information.metadataURL("PrivacyPolicyURL"));
        break;
    case InformationTopic::support:
        addLink("支持网站", information.metadataURL("SupportURL"));
        addLink("联系开发者", information.supportMailURL());
        addLink("官网与版本下载", information.metadataURL("WebsiteURL"));
        stack->addWidget(plainLabel(QStringLiteral("版本 ") + QString::fromStdString(information.versionText()),
                                    systemFont(10), withAlpha(RedePalette::text(), 0.6)));
        break;
    }
    // Takes up the spare height below the last item, so that short topics stay at the top.
    stack->addStretch(1);
    // The scroll area takes ownership here; Qt wants the content's layout set before this call.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

// The width is fixed and only the height gives way. An available height of 1000 leaves 952 after
// the frame and is capped at 570; 600 gives 552; 250 would leave 202 and is raised to 240. The
// full 570 needs at least 618. An invalid rectangle, one without width or height, gives 500 × 570.
QSize ReleaseInformationView::sizeFor(const QRect& available) {
    constexpr int width = 500;
    constexpr int height = 570;
    // The title bar and frame the window manager adds.
    constexpr int frame = 48;
    constexpr int shortest = 240;
    if (!available.isValid()) {
        return {width, height};
    }
    return {width, std::clamp(available.height() - frame, shortest, height)};
}

} // namespace rede
