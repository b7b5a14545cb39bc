#include "mac/peripheral/bluez/subscriber_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rede {
namespace {

using Change = SubscriberTracker::Change;
using Changes = std::vector<Change>;

const std::string stream = "stream";
const std::string pairing = "pairing";
const std::string phone = "/org/bluez/hci0/dev_PHONE";
const std::string other = "/org/bluez/hci0/dev_OTHER";
const std::string headset = "/org/bluez/hci0/dev_HEADSET";

TEST(SubscriberTrackerTest, ASubscriptionBelongsToTheNextDeviceThatAsksWithoutOne) {
    SubscriberTracker tracker;
    tracker.connected(phone);
    tracker.startNotify(stream);
    tracker.startNotify(pairing);
    EXPECT_FALSE(tracker.subscribed(phone, stream));
    EXPECT_EQ(tracker.subscriberCount(stream), 1u);

    // A device that comes and goes meanwhile claims nothing.
    tracker.connected(headset);
    EXPECT_EQ(tracker.disconnected(headset), Changes{});

    EXPECT_EQ(tracker.requestFrom(phone), (Changes{{phone, pairing, true}, {phone, stream, true}}));
    EXPECT_EQ(tracker.requestFrom(phone), Changes{}) << "claimed once";
    EXPECT_TRUE(tracker.reachesOnly(phone, pairing));

    // A second phone subscribes: the first phone asking again takes nothing of it.
    tracker.connected(other);
    tracker.startNotify(pairing);
    EXPECT_FALSE(tracker.reachesOnly(phone, pairing));
    EXPECT_EQ(tracker.requestFrom(phone), Changes{});
    EXPECT_EQ(tracker.requestFrom(other), (Changes{{other, pairing, true}}));
    EXPECT_EQ(tracker.subscriberCount(pairing), 2u);
    EXPECT_FALSE(tracker.reachesOnly(other, pairing));

    // Leaving ends its own subscriptions; StopNotify ends everyone's.
    EXPECT_EQ(tracker.disconnected(other), (Changes{{other, pairing, false}}));
    EXPECT_TRUE(tracker.reachesOnly(phone, pairing));
    EXPECT_EQ(tracker.stopNotify(stream), (Changes{{phone, stream, false}}));
    EXPECT_FALSE(tracker.subscribed(phone, stream));
    EXPECT_TRUE(tracker.subscribed(phone, pairing));
}

TEST(SubscriberTrackerTest, AnUnclaimedSubscriptionEndsWithTheLastDeviceThatCouldOwnIt) {
    SubscriberTracker tracker;
    tracker.connected(phone);
    tracker.connected(other);
    tracker.startNotify(pairing);
    tracker.requestFrom(phone); // claims it: the phone subscribed first

    // The other device subscribes and leaves without a word: its subscription
    // must not keep the phone's indications back.
    tracker.startNotify(pairing);
    EXPECT_FALSE(tracker.reachesOnly(phone, pairing));
    EXPECT_EQ(tracker.disconnected(other), Changes{});
    EXPECT_TRUE(tracker.reachesOnly(phone, pairing));

    // While a device without a claim stays, one may be its own.
    tracker.connected(headset);
    tracker.startNotify(pairing);
    tracker.connected(other);
    EXPECT_EQ(tracker.disconnected(other), Changes{});
    EXPECT_EQ(tracker.subscriberCount(pairing), 2u);
    EXPECT_FALSE(tracker.reachesOnly(phone, pairing));

    tracker.forgetSubscriptions();
    EXPECT_EQ(tracker.subscriberCount(pairing), 0u);
    EXPECT_EQ(tracker.requestFrom(headset), Changes{});
}

} // namespace
} // namespace rede
