#include "mac/ui/qt_platform.hpp"
#include "support/scratch_directory.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

// The folder dialog offers hidden folders such as ~/.codex, and picks nothing when cancelled.
TEST(FileDialogDirectoryPicker, ShowsHiddenFoldersAndReturnsTheChoice) {
    test::ScratchDirectory scratch;
    std::filesystem::create_directories(scratch / ".codex/sessions");
    const QString hidden = QString::fromStdString(scratch / ".codex");

    FileDialogDirectoryPicker picker;
    DirectoryPickerRequest request;
    request.title = "选择 Codex 日志目录";
    request.prompt = "授权";

    QDir::Filters seenFilter;
    QFileDialog::FileMode seenMode = QFileDialog::AnyFile;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seenFilter = dialog->filter();
        seenMode = dialog->fileMode();
        dialog->selectFile(hidden);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const auto chosen = picker.pick(request);
    EXPECT_TRUE(seenFilter.testFlag(QDir::Hidden));
    EXPECT_FALSE(seenFilter.testFlag(QDir::Files));
    EXPECT_EQ(seenMode, QFileDialog::Directory);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, hidden.toStdString());

    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    EXPECT_FALSE(picker.pick(request));
}

} // namespace
} // namespace rede
