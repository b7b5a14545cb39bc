/*
 * Runs the popover against a real MacPeripheral to check that clicks and keys reach the controller
 * and that its state comes back to the screen. The fixture builds the controller first, drains its
 * queued work, then puts the view model and the popover on top. Tests find widgets by object name,
 * act on them, and compare what is shown with what the controller reports. Work on the manual main
 * queue runs when a test drains it.
 */
#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/sources/mock_agent_source.hpp"
#include "mac/ui/hover_menu_button.hpp"
#include "mac/ui/mac_peripheral_view_model.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/task_board_scroll.hpp"
#include "mac/ui/task_row_widget.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_peripheral_manager.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace rede {
namespace {

class NamedHost final : public HostName {
public:
    std::optional<std::string> localizedName() const override { return "Ada's Mac"; }
};

// Answers each request as a cancelled dialog would, so no test here blocks on a modal window.
class NoPicker final : public DirectoryPicker {
public:
    std::optional<std::string> pick(const DirectoryPickerRequest&) override { return std::nullopt; }
};

// The popover over the real controller: the demo source's tasks, the fake
// Bluetooth stack, every platform service in memory.
class ControllerView : public ::testing::Test {
protected:
    ControllerView() {
        peripheral = std::make_unique<MacPeripheral>(MacPeripheral::Services{
            .clock = clock,
            .mainQueue = main,
            .timers = timers,
            .settings = settings,
            .hostName = host,
            .secrets = secrets,
            .random = random,
            .fileSystem = files,
            .diagnostics = diagnostics,
            .applicationSupport = scratch.path(),
            .makeManager =
                [this](PeripheralManagerDelegate& delegate) {
                    auto manager = std::make_unique<test::FakePeripheralManager>(delegate, main);
                    // The controller receives ownership; this plain pointer is kept so that tests
                    // can change the Bluetooth state, and it is valid only while the controller
                    // keeps the manager.
                    fake = manager.get();
                    return manager;
                },
            .makeSource =
                [this](const LogDirectories&, bool) {
                    // Both arguments are ignored: the tasks come from the demo source whatever
                    // directories the controller passes.
                    return std::make_unique<MockAgentSource>(std::vector<std::string>{"--demo"}, timers, clock);
                },
        });
        // Runs what construction queued before the view model and popover are built on the
        // controller.
        main.drain();
        model = std::make_unique<MacPeripheralViewModel>(*peripheral, picker);
        popover = std::make_unique<MacPopover>(*model, clock, information, nullptr, [this] { ++quits; });
        popover->show();
    }

    // Gives null when no child has that name and type, so a renamed widget crashes a caller that
    // dereferences the result directly.
    template <typename T>
    T* child(const char* name) {
        return popover->findChild<T*>(QString::fromUtf8(name));
    }
    TaskBoardScroll& scroll() { return *popover->findChild<TaskBoardScroll*>(); }
    // Visibility is judged relative to the popover, so a widget counts as shown if nothing between
    // it and the popover is hidden. A missing widget counts as not shown.
    bool shown(const char* name) {
        QWidget* widget = child<QWidget>(name);
        return widget != nullptr && widget->isVisibleTo(popover.get());
    }

    // Order matters from here on: members are destroyed in reverse, so the popover goes before the
    // view model, that before the controller, and the services the controller was given go last.
    test::ScratchDirectory scratch;
    SystemFileSystem files;
    test::CapturingDiagnostics diagnostics;
    test::ManualClock clock{1000, Date::fromUnix(1'714'557'600)};
    test::ManualMainQueue main;
    test::ManualTimers timers;
    test::MemorySettingsStore settings;
    NamedHost host;
    test::MemorySecretStore secrets;
    crypto::SystemRandom random;
    test::FakePeripheralManager* fake = nullptr;
    NoPicker picker;
    std::unique_ptr<MacPeripheral> peripheral;
    std::unique_ptr<MacPeripheralViewModel> model;
    const ReleaseInformation information{{}, {}, {}};
    std::unique_ptr<MacPopover> popover;
    // Raised by the callback passed to the popover, which stands in for ending the application.
    int quits = 0;
};

TEST_F(ControllerView, DemoTasksFillTheBoardWithoutCursor) {
    ASSERT_FALSE(peripheral->tasks().empty());
    EXPECT_TRUE(shown("task-board"));
    EXPECT_FALSE(shown("empty-state"));
    const auto& rows = scroll().tasks();
    EXPECT_FALSE(rows.empty());
    for (const RedeTask& task : rows) {
        EXPECT_NE(task.agent, Agent::cursor);
    }
    // The label must repeat the controller's status text exactly.
    EXPECT_EQ(child<QLabel>("status-line")->text().toStdString(), peripheral->status());
}

TEST_F(ControllerView, QRPanelShowsTheControllersInvitation) {
    fake->setState(PeripheralState::poweredOn);
    // Runs whatever the state change put on the main queue before the pairing row is clicked.
    main.drain();
    child<HoverMenuButton>("menu-pair")->click();
    ASSERT_TRUE(peripheral->invitation());
    ASSERT_EQ(popover->body(), PopoverBody::qr);
    EXPECT_FALSE(shown("menu-quit"));
    EXPECT_FALSE(shown("menu-pair"));

    test::ScratchDirectory images;
    const QString path = QString::fromStdString(images / "qr.png");
    // The code is read back from a picture of the whole popover, so size, margins and contrast as
    // drawn must be good enough for a decoder.
    ASSERT_TRUE(popover->grab().save(path));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // This needs the zbarimg program on the path; if it can't start, the wait returns false and
    // the test stops here.
    ASSERT_TRUE(zbar.waitForFinished(30000));
    // The decoder ends its output with a newline, which trimming removes before the comparison.
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), *peripheral->invitation());

    // Cancelling must also withdraw the invitation in the controller, not just put the board back.
    child<QPushButton>("qr-cancel")->click();
    EXPECT_FALSE(peripheral->invitation());
    EXPECT_EQ(popover->body(), PopoverBody::board);
    EXPECT_TRUE(shown("menu-quit"));
}

TEST_F(ControllerView, HidingCommandDetailsChangesWhatThePhoneGets) {
    const auto waitingPrompt = [](const std::vector<RedeTask>& tasks) {
        for (const RedeTask& task : tasks) {
            if (task.waiting) return task.waiting->prompt;
        }
        return std::string("<none>");
    };
    ASSERT_TRUE(peripheral->hideCommandDetails());
    EXPECT_EQ(waitingPrompt(peripheral->outgoingTasksForTesting()), MacPeripheral::hiddenPrompt);
    auto* details = child<HoverMenuButton>("menu-details");
    // The label names what a click will do, so it offers to show details while they are hidden.
    EXPECT_EQ(details->text().toStdString(), "显示命令细节");
    details->click();
    EXPECT_FALSE(peripheral->hideCommandDetails());
    EXPECT_EQ(details->text().toStdString(), "隐藏命令细节");
    EXPECT_EQ(waitingPrompt(peripheral->outgoingTasksForTesting()), waitingPrompt(peripheral->tasks()));
    // Equality with the controller's own tasks would also hold if those carried the hidden text,
    // so this rules that out.
    EXPECT_NE(waitingPrompt(peripheral->outgoingTasksForTesting()), MacPeripheral::hiddenPrompt);
}

TEST_F(ControllerView, CancelledToggleAndShortcuts) {
    const std::int64_t cancelled = PopoverContent::cancelledCount(peripheral->tasks());
    auto* toggle = child<QPushButton>("cancelled-toggle");
    EXPECT_EQ(toggle->text().toStdString(), "已取消 " + std::to_string(cancelled));
    EXPECT_EQ(toggle->isEnabled(), cancelled > 0);
    const std::size_t before = scroll().tasks().size();
    if (cancelled > 0) {
        toggle->click();
        // The list starts without cancelled tasks, so one click must add exactly that many rows.
        EXPECT_EQ(scroll().tasks().size(), before + static_cast<std::size_t>(cancelled));
    }

    // Qt delivers shortcuts to the active window, so the popover has to be active before the keys
    // are sent.
    QApplication::setActiveWindow(popover.get());
    QTest::keyClick(popover.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(popover->body(), PopoverBody::settings);
    child<HoverMenuButton>("menu-back")->click();
    QTest::keyClick(popover.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace rede
