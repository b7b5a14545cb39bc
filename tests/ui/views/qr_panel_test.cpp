/*
 * Checks the pairing QR code as the popover really draws it, once by decoding a grab of the whole
 * popover with the external zbarimg program and once by comparing pixels module by module. Both
 * tests open a fresh popover on an invitation through the fixture's open().
 */
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/qr_image.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QLabel>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace rede {
namespace {

class QRPanel : public ::testing::Test {
protected:
    // The popover, open on the code of `invitation`.
    MacPopover& open(const std::string& invitation) {
        // Set before the popover is built, so it comes up on the QR panel without a publish().
        model.invitationText = invitation;
        popover_ = std::make_unique<MacPopover>(model, clock, information, nullptr, [] {});
        popover_->show();
        return *popover_;
    }

    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information{{}, {}, {}};
    // Declared last so that it is destroyed before the model and clock it uses.
    std::unique_ptr<MacPopover> popover_;
};

// zbarimg (an independent decoder) reads back exactly the invitation from the panel as drawn.
TEST_F(QRPanel, RenderedCodeDecodesToTheInvitation) {
    const std::string invitation =
        "rede://"
        "pair?v=1&n=Mac%20Studio&k=2f8c1a9d4be07c35a1f6e2d9b8c7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9&s=Qm9vdHN0cmFw";
    MacPopover& popover = open(invitation);
    ASSERT_EQ(popover.body(), PopoverBody::qr);

    auto* image = popover.findChild<QLabel*>(QStringLiteral("qr-image"));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->isVisibleTo(&popover));
    EXPECT_EQ(image->size(), QSize(244, 244));
    test::ScratchDirectory scratch;
    const QString path = QString::fromStdString(scratch / "panel.png");
    ASSERT_TRUE(popover.grab().save(path));

    QProcess zbar;
    // --raw prints the data without the symbol type in front, and -q drops the summary, leaving
    // text that can be compared directly.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(zbar.exitCode(), 0);
    // zbarimg ends its output with a newline, which trimmed() removes.
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), invitation);
}

TEST_F(QRPanel, EveryModuleIsTheSameSharpSquare) {
    const std::string invitation =
        "rede://pair?v=1&n=Mac&k=2f8c1a9d4be07c35a1f6e2d9b8c7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9";
    MacPopover& popover = open(invitation);
    // Taken from the label's pixmap, not from a grab, so only the code's own pixels are measured.
    const QImage drawn = popover.findChild<QLabel*>(QStringLiteral("qr-image"))->pixmap().toImage();
    test::saveShot(popover, QStringLiteral("qr-panel"));
    const int modules = QRImage::make(invitation)->width() / QRImage::pixelsPerModule;
    ASSERT_EQ(drawn.width(), drawn.height());
    ASSERT_EQ(drawn.width() % modules, 0) << drawn.width() << " px for " << modules << " modules";
    const int side = drawn.width() / modules;
    EXPECT_LE(drawn.width(), MacPopover::qrSide);
    // At qrSide - modules or less, each module could grow by a pixel and still fit.
    EXPECT_GT(drawn.width(), MacPopover::qrSide - modules); // as large as whole modules allow
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            // The module's top-left pixel is the reference for the rest; smoothing or uneven
            // scaling would leave a different shade inside some module.
            const QRgb first = drawn.pixel(mx * side, my * side);
            for (int y = my * side; y < (my + 1) * side; ++y) {
                for (int x = mx * side; x < (mx + 1) * side; ++x) {
                    ASSERT_EQ(drawn.pixel(x, y), first) << "module " << mx << "," << my;
                }
            }
        }
    }
}

} // namespace
} // namespace rede
