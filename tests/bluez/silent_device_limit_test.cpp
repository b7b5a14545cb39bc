/*
 * Drives SilentDeviceLimit with made-up times, so no test waits for a clock. Air answers the two
 * questions a check asks: who else may hear a reply to an addressee, and whether a device is being
 * served. The tests first record talk and held-back replies, then compare the verdict's disconnect
 * list and recheck time.
 */
#include "mac/peripheral/bluez/silent_device_limit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace rede {
namespace {

using Strings = std::vector<std::string>;

// Who may hear a reply to whom, and whom the controller serves.
struct Air {
    std::map<std::string, Strings> mayAlsoHear;
    std::set<std::string> serving;

    SilentDeviceLimit::Verdict check(SilentDeviceLimit& limit, double now) const {
        return limit.check(
            now,
            [this](const std::string& addressee) {
                const auto found = mayAlsoHear.find(addressee);
                // An addressee missing from the map yields an empty list, so a test names only the
                // devices that matter to it.
                return found == mayAlsoHear.end() ? Strings{} : found->second;
            },
            [this](const std::string& device) { return serving.count(device) > 0; });
    }
};

TEST(SilentDeviceLimitTest, OnlyADeviceThatTalkedAndKeepsSilentWhileAReplyWaitsIsDisconnected) {
    struct Case {
        const char* name;
        bool talked;
        double talkedAt;
        bool serving;
        bool waitsItself;
        double checkedAt;
        Strings disconnected;
    };
    // With a limit of 10 and the phone's reply held back at 9, a check at 10 finds other silent
    // since 0 for exactly 10, which is enough; talk at 5 leaves only 5. At 30 the reply was last
    // held back 21 earlier and no longer counts.
    const std::vector<Case> cases{
        {"silent for the grace period", true, 0, false, false, 10, {"other"}},
        {"not silent long enough yet", true, 5, false, false, 10, {}},
        {"talked just before the reply was held back", true, 8.9, false, false, 19, {"other"}},
        {"never talked to our service", false, 0, false, false, 60, {}},
        {"in an exchange with the controller", true, 0, true, false, 60, {}},
        {"waiting for a reply of its own", true, 0, false, true, 10, {}},
        {"the reply stopped waiting long ago", true, 0, false, false, 30, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentDeviceLimit limit(10);
        Air air{{{"phone", {"other"}}, {"other", {"phone"}}}, {}};
        if (c.talked) limit.talked("other", c.talkedAt);
        limit.talked("phone", 9);
        limit.heldBack("phone", 9);
        if (c.waitsItself) limit.heldBack("other", 9);
        if (c.serving) air.serving.insert("other");
        EXPECT_EQ(air.check(limit, c.checkedAt).disconnect, c.disconnected);
    }
}

TEST(SilentDeviceLimitTest, TheNextLookIsWhenTheTalkerHasBeenSilentLongEnough) {
    SilentDeviceLimit limit(10);
    Air air{{{"phone", {"other", "mouse"}}}, {}};
    limit.talked("other", 3);
    limit.heldBack("phone", 4);
    const auto early = air.check(limit, 4);
    EXPECT_TRUE(early.disconnect.empty());
    ASSERT_TRUE(early.recheckAt);
    // Other talked at 3, so the next look is due at 3 + 10 = 13; mouse never talked and sets no
    // time.
    EXPECT_DOUBLE_EQ(*early.recheckAt, 13);

    // The phone asks again meanwhile; once silent long enough the other goes, once.
    limit.heldBack("phone", 8);
    EXPECT_EQ(air.check(limit, 13).disconnect, Strings{"other"});
    EXPECT_TRUE(air.check(limit, 14).disconnect.empty());

    // A reply that reached its phone holds nobody back any more.
    limit.left("other");
    limit.talked("other", 20);
    limit.delivered("phone");
    EXPECT_TRUE(air.check(limit, 40).disconnect.empty());
}

} // namespace
} // namespace rede
