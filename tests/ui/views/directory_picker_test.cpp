/*
 * Tests the real folder dialog by operating it from inside. Since pick() blocks in a modal dialog,
 * each test first queues a zero-delay timer; it fires in the dialog's own event loop, inspects the
 * dialog and then accepts or rejects it. What was seen is copied into locals and checked once
 * pick() has returned.
 */
#include "mac/sources/log_directories.hpp"
#include "mac/ui/qt_platform.hpp"
#include "support/scratch_directory.hpp"
#include "ui/views/screen_shot.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

// The folder dialog offers hidden folders such as ~/.codex, and picks nothing when cancelled.
TEST(FileDialogDirectoryPicker, ShowsHiddenFoldersAndReturnsTheChoice) {
    test::ScratchDirectory scratch;
    // Makes both levels; the hidden parent, not sessions, is the folder chosen below.
    std::filesystem::create_directories(scratch / ".codex/sessions");
    const QString hidden = QString::fromStdString(scratch / ".codex");

    FileDialogDirectoryPicker picker;
    DirectoryPickerRequest request;
    request.title = "选择 Codex 日志目录";
    request.prompt = "授权";
    request.message = "选择 .codex/sessions；Rede 只读会话日志。";

    QDir::Filters seenFilter;
    QFileDialog::FileMode seenMode = QFileDialog::AnyFile;
    QString seenMessage;
    bool messageOnTop = false;
    // Must be queued before pick(), because nothing after that call runs until the dialog closes.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seenFilter = dialog->filter();
        seenMode = dialog->fileMode();
        // The message is on screen, above the folder list, not hidden in a tool tip.
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("picker-message"))) {
            seenMessage = message->text();
            auto* list = dialog->findChild<QWidget*>(QStringLiteral("sidebar"));
            messageOnTop = message->isVisible() && list != nullptr &&
                           message->geometry().bottom() <= list->mapTo(dialog, QPoint(0, 0)).y();
        }
        dialog->selectFile(hidden);
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const auto chosen = picker.pick(request);
    EXPECT_TRUE(seenFilter.testFlag(QDir::Hidden));
    // Files are left out of the listing, so only folders can be seen.
    EXPECT_FALSE(seenFilter.testFlag(QDir::Files));
    EXPECT_EQ(seenMode, QFileDialog::Directory);
    EXPECT_EQ(seenMessage.toStdString(), request.message);
    EXPECT_TRUE(messageOnTop);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, hidden.toStdString());

    // The first timer fired once and is spent, so the second dialog needs its own to close it.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    EXPECT_FALSE(picker.pick(request));
}

// Qt's own labels in the dialog speak Rede's language, not English beside Chinese.
TEST(FileDialogDirectoryPicker, SpeaksChineseWithQtsTranslations) {
    // Has to come before the dialog is created, so that its buttons are built with the translated
    // texts.
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance())) << "qt6-translations-l10n is missing";
    FileDialogDirectoryPicker picker;
    std::vector<std::string> buttons;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
            buttons.push_back(button->text().toStdString());
        }
        test::saveShot(*dialog, QStringLiteral("folder-dialog-zh"));
        dialog->reject();
    });
    picker.pick(directoryPickerRequest(Agent::claude));
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), "取消"), buttons.end()) << ::testing::PrintToString(buttons);
    // Translators act on the whole process, so they are taken out again to keep later tests on the
    // default texts. findChildren returns a separate list, so deleting the objects doesn't disturb
    // the loop.
    for (QTranslator* texts : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(texts);
        delete texts;
    }
}

} // namespace
} // namespace rede
