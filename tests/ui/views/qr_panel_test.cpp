#include "mac/ui/mac_popover.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"
#include "ui/views/fake_view_model.hpp"

#include <QLabel>
#include <QProcess>

#include <gtest/gtest.h>

namespace rede {
namespace {

// zbarimg (an independent decoder) reads back exactly the invitation from the panel as drawn.
TEST(QRPanel, RenderedCodeDecodesToTheInvitation) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    const std::string invitation =
        "rede://pair?v=1&n=Mac%20Studio&k=2f8c1a9d4be07c35a1f6e2d9b8c7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9&s=Qm9vdHN0cmFw";
    model.invitationText = invitation;
    MacPopover popover(model, clock, information, nullptr, [] {});
    popover.show();
    ASSERT_EQ(popover.body(), PopoverBody::qr);

    auto* image = popover.findChild<QLabel*>(QStringLiteral("qr-image"));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->isVisibleTo(&popover));
    EXPECT_EQ(image->size(), QSize(244, 244));
    test::ScratchDirectory scratch;
    const QString path = QString::fromStdString(scratch / "panel.png");
    ASSERT_TRUE(popover.grab().save(path));

    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(zbar.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), invitation);
}

} // namespace
} // namespace rede
