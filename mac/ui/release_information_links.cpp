/*
 * Lays out a button for each information topic above a faint version line, and shows a sheet for
 * the topic that was clicked. Clicks go through open, which closes the sheet before it and tracks
 * the new one in sheet_. The release information is held by reference and read again for every new
 * sheet, so it must outlive this widget.
 */
#include "mac/ui/release_information_links.hpp"

#include "mac/ui/plain_button.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QVBoxLayout>

namespace rede {

ReleaseInformationLinks::ReleaseInformationLinks(const ReleaseInformation& information, LinkOpener opener,
                                                 const QColor& ink, QWidget* parent)
    : QWidget(parent), information_(information), opener_(std::move(opener)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (InformationTopic topic : allInformationTopics) {
        QPushButton* button = plainButton(qstring(title(topic)), systemFont(13), ink, 36);
        button->setObjectName(QStringLiteral("info-") + qstring(rawValue(topic)));
        connect(button, &QPushButton::clicked, this, [this, topic] { open(topic); });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    QLabel* version = plainLabel(QStringLiteral("Rede ") + QString::fromStdString(information_.versionText()),
                                 systemFont(10), withAlpha(ink, 0.6));
    version->setObjectName(QStringLiteral("info-version"));
    layout->addWidget(version);
}

std::optional<InformationTopic> ReleaseInformationLinks::topic() const {
    // A closed sheet is deleted later by the event loop, so the pointer can still be set while
    // nothing shows; visibility decides.
    if (sheet_ == nullptr || !sheet_->isVisible()) {
        return std::nullopt;
    }
    return sheet_->topic();
}

void ReleaseInformationLinks::open(InformationTopic topic) {
    if (sheet_ != nullptr) {
        sheet_->close();
        sheet_->deleteLater();
    }
    // The sheet's parent is the top-level window, which is the one that window modality blocks
    // while the sheet is up.
    sheet_ = new ReleaseInformationView(topic, information_, opener_, window());
    // Closing destroys the sheet, and the QPointer then turns null by itself, so the next open
    // finds nothing to close.
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->show();
}

} // namespace rede
