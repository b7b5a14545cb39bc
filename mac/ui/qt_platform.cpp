/*
 * Builds a repeating timer, the loading of Qt's translations and a folder picker on Qt classes.
 * The timer runs as long as its object lives, so the caller stops it by destroying what
 * `scheduleRepeating` returned. The picker sets up a QFileDialog from the request, puts a message
 * above it if there is one, and blocks in `exec` until the user decides.
 */
#include "mac/ui/qt_platform.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace rede {
namespace {

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(double intervalSeconds, std::function<void()> fire) : fire_(std::move(fire)) {
        timer_.setTimerType(Qt::PreciseTimer);
        // Seconds become whole milliseconds: 0.25 gives 250. A negative interval counts as 0,
        // which makes Qt fire whenever the event loop has nothing else to do.
        timer_.setInterval(static_cast<int>(std::lround(std::max(intervalSeconds, 0.0) * 1000)));
        // Capturing `this` holds because the sender is a member: destroying the object ends the
        // connection too.
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire_(); });
        timer_.start();
    }

private:
    // Members are destroyed in reverse order, so `timer_` goes first and never outlives its
    // callback.
    std::function<void()> fire_;
    QTimer timer_;
};

// The message names the folder to pick, so it heads the dialog: every row of the dialog's grid moves down
// by one to make room for it.
void showMessage(QFileDialog& dialog, const QString& text) {
    auto* message = new QLabel(&dialog);
    message->setObjectName(QStringLiteral("picker-message"));
    // The text is shown as written; by default a label guesses whether it is rich text.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setText(text);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) {
        dialog.layout()->addWidget(message);
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    const int columns = std::max(grid->columnCount(), 1);
    std::vector<Placed> placed;
    // Runs backwards because `takeAt` shifts the later indices down. The position must be read
    // first, as the grid forgets it once the item is taken.
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    for (const Placed& p : placed) {
        // A taken item has no owner until it is added again. Row 0 becomes row 1, which leaves the
        // top row free for the message.
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    }
    grid->addWidget(message, 0, 0, 1, columns);
}

} // namespace

std::unique_ptr<RepeatingTimer> QtTimerScheduler::scheduleRepeating(double intervalSeconds,
                                                                    std::function<void()> fire) {
    return std::make_unique<QtRepeatingTimer>(intervalSeconds, std::move(fire));
}

bool installQtTranslations(QObject& application) {
    auto texts = std::make_unique<QTranslator>();
    // On failure the unique_ptr deletes the translator.
    if (!texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    // The application owns the translator from here, so `release` leaks nothing even when the
    // installation fails.
    texts->setParent(&application);
    return QCoreApplication::installTranslator(texts.release());
}

std::optional<std::string> FileDialogDirectoryPicker::pick(const DirectoryPickerRequest& request) {
    QFileDialog dialog(nullptr, QString::fromStdString(request.title), QDir::homePath());
    // `showMessage` needs the layout of Qt's own widget dialog, so this must be set before it is
    // called.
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
        showMessage(dialog, QString::fromStdString(request.message));
    }
    // Cancelling or closing the dialog gives nothing, as does accepting without a selection.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Both file modes allow a single selection, so the first entry is the whole answer.
    return dialog.selectedFiles().constFirst().toStdString();
}

} // namespace rede
