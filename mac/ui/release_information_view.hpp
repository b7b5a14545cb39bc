#pragma once

#include "mac/ui/information_topic.hpp"
#include "mac/ui/release_information.hpp"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QUrl>

#include <functional>

namespace rede {

using LinkOpener = std::function<void(const QUrl&)>;

// One information sheet: the topic's title with "完成", its sections, and
// the links that have a proper address.
class ReleaseInformationView final : public QDialog {
    Q_OBJECT

public:
    ReleaseInformationView(InformationTopic topic, const ReleaseInformation& information, LinkOpener opener,
                           QWidget* parent = nullptr);

    InformationTopic topic() const { return topic_; }

    // The sheet's size on a screen whose area without panels is `available`:
    // 500 × 570 where that fits with the window's title bar, shorter where not
    // (the sections scroll).
    static QSize sizeFor(const QRect& available);

private:
    InformationTopic topic_;
};

} // namespace rede
