#pragma once

#include "kit/platform/date.hpp"
#include "mac/ui/task_row_content.hpp"

#include <QString>
#include <QWidget>

namespace rede {

// One task of the board, painted: title, badge, status and detail on the
// left, the time over its caption on the right, a rail in the status colour
// and a rounded frame. The whole row is one accessible element.
class TaskRowWidget final : public QWidget {
    Q_OBJECT

public:
    explicit TaskRowWidget(QWidget* parent = nullptr, bool compact = true);

    // Rebuilds every text for the current time.
    void setContent(TaskRowContent content, Date now, const TimeZone& zone = SystemTimeZone{});
    const TaskRowContent& content() const { return content_; }

    const QString& titleText() const { return title_; }
    const QString& statusText() const { return status_; }
    const QString& detailText() const { return detail_; }
    const QString& timeText() const { return time_; }
    const QString& captionText() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool compact_;
    TaskRowContent content_;
    QString title_;
    QString status_;
    QString detail_;
    QString time_;
    QString caption_;
};

} // namespace rede
