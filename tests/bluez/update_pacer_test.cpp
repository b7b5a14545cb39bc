/*
 * Checks when the pacer lets an update go and when it reports that sending may resume. Indications
 * wait for an earlier indication, notifications for pending bus output, and neither waits for the
 * other's condition. A refusal is remembered until the matching condition ends, and the ready
 * callback then runs once, which the tests count.
 */
#include "bluez/support/qt_test_loop.hpp"
#include "mac/peripheral/bluez/update_pacer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace rede {
namespace {

using namespace std::chrono_literals;

const std::string pairing = "/rede/gatt/service0/char3";
const std::string other = "/rede/gatt/service0/char1";
const std::string phone = "/org/bluez/hci0/dev_PHONE";
const std::string second = "/org/bluez/hci0/dev_SECOND";

class UpdatePacerTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    bool outputPending = false;
    int ready = 0;
    // Both callbacks read or change the fields above through this, so a test steers the pacer by
    // setting outputPending and sees each report in ready.
    UpdatePacer pacer{30s, [this] { return outputPending; }, [this] { ++ready; }};
};

TEST_F(UpdatePacerTest, AnIndicationInFlightHoldsOnlyTheNextIndicationUntilItsOwnCharacteristicOrCentralSettles) {
    ASSERT_TRUE(pacer.mayUpdate(true));
    pacer.indicated(pairing, phone);
    EXPECT_FALSE(pacer.mayUpdate(true));
    EXPECT_TRUE(pacer.mayUpdate(false)) << "notifications do not wait for a confirmation";

    // Neither another characteristic nor another device ends it.
    pacer.settled(other);
    pacer.centralGone(second);
    // The second refusal since the indication; both are covered by the single report that follows.
    EXPECT_FALSE(pacer.mayUpdate(true));
    EXPECT_EQ(ready, 0);

    pacer.settled(pairing);
    EXPECT_EQ(ready, 1) << "told once, though refused twice";
    EXPECT_TRUE(pacer.mayUpdate(true));

    pacer.indicated(pairing, phone);
    EXPECT_FALSE(pacer.mayUpdate(true));
    pacer.centralGone(phone);
    EXPECT_EQ(ready, 2);

    pacer.indicated(pairing, phone);
    EXPECT_FALSE(pacer.mayUpdate(true));
    // Clearing ends the wait just as a confirmation does, so the refused sender hears of it here
    // too.
    pacer.clear();
    EXPECT_EQ(ready, 3);
    EXPECT_TRUE(pacer.mayUpdate(true));
}

TEST_F(UpdatePacerTest, OnlyARefusedSenderIsToldItMaySendAgain) {
    // Nobody asks to send while this indication is out, so none of the three calls below has a
    // refusal to report.
    pacer.indicated(pairing, phone);
    pacer.settled(pairing);
    pacer.outputDrained();
    pacer.clear();
    EXPECT_EQ(ready, 0);

    outputPending = true;
    EXPECT_FALSE(pacer.mayUpdate(false));
    EXPECT_TRUE(pacer.mayUpdate(true)) << "an indication does not wait for the bus";
    outputPending = false;
    pacer.outputDrained();
    // The first call used up the refusal, so this one leaves ready at 1.
    pacer.outputDrained();
    EXPECT_EQ(ready, 1);
}

} // namespace
} // namespace rede
