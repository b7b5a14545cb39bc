#include "mac/ui/qt_platform.hpp"

#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <cmath>

namespace rede {
namespace {

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(double intervalSeconds, std::function<void()> fire) : fire_(std::move(fire)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(static_cast<int>(std::lround(std::max(intervalSeconds, 0.0) * 1000)));
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire_(); });
        timer_.start();
    }

private:
    std::function<void()> fire_;
    QTimer timer_;
};

} // namespace

std::unique_ptr<RepeatingTimer> QtTimerScheduler::scheduleRepeating(double intervalSeconds,
                                                                    std::function<void()> fire) {
    return std::make_unique<QtRepeatingTimer>(intervalSeconds, std::move(fire));
}

std::optional<std::string> FileDialogDirectoryPicker::pick(const DirectoryPickerRequest& request) {
    QFileDialog dialog(nullptr, QString::fromStdString(request.title), QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(request.canChooseFiles ? QFileDialog::ExistingFile : QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, !request.canChooseFiles);
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (request.canChooseFiles) {
        filter |= QDir::Files;
    }
    if (request.showsHiddenFiles) {
        filter |= QDir::Hidden;
    }
    dialog.setFilter(filter);
    if (!request.prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    }
    if (!request.message.empty()) {
        dialog.setToolTip(QString::fromStdString(request.message));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst().toStdString();
}

} // namespace rede
