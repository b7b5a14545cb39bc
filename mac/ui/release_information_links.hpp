#pragma once

#include "mac/ui/release_information_view.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace rede {

// The three information buttons and the version line at the foot of the settings.
class ReleaseInformationLinks final : public QWidget {
    Q_OBJECT

public:
    ReleaseInformationLinks(const ReleaseInformation& information, LinkOpener opener, const QColor& ink,
                            QWidget* parent = nullptr);

    // The topic whose sheet is open.
    std::optional<InformationTopic> topic() const;
    ReleaseInformationView* sheet() const { return sheet_; }
    void open(InformationTopic topic);

private:
    const ReleaseInformation& information_;
    LinkOpener opener_;
    QPointer<ReleaseInformationView> sheet_;
};

} // namespace rede
