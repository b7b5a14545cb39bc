/*
 * Checks SubscriberTracker against a model of bluetoothd. Air knows which device switched on which
 * characteristic, but passes StartNotify and StopNotify to its tracker without a device, so the
 * tracker has to infer the subscriber from connections and requests. Each Step changes the model
 * first and the tracker second; broken() and stuck() then compare the two. One test plays named
 * sequences with expected answers, another walks through every possible sequence up to a fixed
 * length, and the last calls the tracker directly without Air.
 */
#include "mac/peripheral/bluez/subscriber_tracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace rede {
namespace {

// Steps and expectations keep pointers to these two strings, so they must outlive every table
// built from them.
const std::string stream = "stream";
const std::string pairing = "pairing";

std::string path(char id) { return std::string("/org/bluez/hci0/dev_") + id; }

// One step of what happens in the air, as bluetoothd 5.66 tells it.
struct Step {
    enum Kind {
        connect,    // Connected = true
        request,    // its first read or write this connection, naming the device
        enable,     // the device writes a client configuration on: StartNotify
        disable,    // ... off: StopNotify once the count is zero
        disconnect, // its configurations go (not bonded), StopNotify before Connected = false
        dropLink,   // the same, Connected = false before StopNotify
        settle,     // long enough after a disconnect for any StopNotify to have come
    } kind;
    char device = 0;
    const std::string* characteristic = nullptr;
};

std::string describe(const Step& step) {
    // Indexed by Step::Kind, so the order here must match the enumerators; a kind inserted in only
    // one of the two places would mislabel the steps in failure messages.
    static const char* names[] = {"connect", "request", "enable", "disable", "disconnect", "dropLink", "settle"};
    std::string text = names[step.kind];
    if (step.device) text += std::string(" ") + step.device;
    if (step.characteristic) text += " " + *step.characteristic;
    return text;
}

// bluetoothd's own bookkeeping, which the tracker only hears of through
// StartNotify, StopNotify and Connected, beside the tracker being told it.
class Air {
public:
    // False when the step cannot happen now.
    bool apply(const Step& step) {
        // Only settle comes without a device; its empty path is never used.
        const std::string device = step.device ? path(step.device) : std::string();
        switch (step.kind) {
        case Step::connect:
            if (connected_.count(device)) return false;
            connected_.insert(device);
            // Whatever the tracker returns goes through tell(), so that told_ can later be
            // compared with the tracker's own answers. A call whose changes were dropped would
            // make broken() report a mismatch.
            tell(tracker.connected(device));
            return true;
        case Step::request:
            // A later one changes nothing.
            if (!connected_.count(device) || !talked_.insert(device).second) return false;
            // The request names the device, so the tracker hears of the connection a second time
            // before it hears of the talk; it has to cope with a device it already knows.
            tell(tracker.connected(device));
            tracker.talked(device);
            return true;
        case Step::enable:
            // Switching on what is already on is refused before the count moves, so count_ stays
            // equal to the number of devices in enabled_ that hold the characteristic.
            if (!connected_.count(device) || !enabled_[device].insert(*step.characteristic).second) return false;
            everEnabled_[device].insert(*step.characteristic);
            ++count_[*step.characteristic];
            // StartNotify is told for each device that switches on, not just the first, and
            // carries no device. The tracker can count subscriptions but not see whose they are.
            tell(tracker.startNotify(*step.characteristic));
            return true;
        case Step::disable:
            if (!enabled_[device].erase(*step.characteristic)) return false;
            // Only the last switch-off is told. With A and B both on pairing the count is 2; A
            // switching off makes it 1 and the tracker hears nothing, then B switching off makes
            // it 0 and StopNotify goes out.
            if (--count_[*step.characteristic] == 0)
                tell(tracker.stopNotify(*step.characteristic));
            else
                silentlyOff_ = true;
            return true;
        case Step::disconnect:
        case Step::dropLink: {
            if (!connected_.erase(device)) return false;
            // The counts are settled and the device's records erased before the tracker hears
            // anything, because both kinds of disconnect share this work and differ only in the
            // order of the calls below. Unlike a quiet switch-off, this does not set silentlyOff_,
            // since the tracker does learn that the device left.
            std::vector<std::string> stopped;
            for (const auto& characteristic : enabled_[device])
                if (--count_[characteristic] == 0) stopped.push_back(characteristic);
            enabled_.erase(device);
            everEnabled_.erase(device);
            talked_.erase(device);
            // For dropLink the tracker learns of the disconnect while a StopNotify may still be on
            // its way, so for a moment its count includes a subscription whose device is gone. For
            // disconnect the StopNotify comes first.
            if (step.kind == Step::dropLink) tell(tracker.disconnected(device));
            for (const auto& characteristic : stopped) tell(tracker.stopNotify(characteristic));
            if (step.kind == Step::disconnect) tell(tracker.disconnected(device));
            return true;
        }
        case Step::settle:
            tell(tracker.settled());
            return true;
        }
        return false;
    }

    // The truth the tracker is measured against. Only connected devices can appear, since enabling
    // needs a connection and disconnecting erases the device's entry.
    std::set<std::string> subscribers(const std::string& characteristic) const {
        std::set<std::string> devices;
        for (const auto& [device, characteristics] : enabled_)
            if (characteristics.count(characteristic)) devices.insert(device);
        return devices;
    }

    // What the tracker reports must hold after every step; empty when it does.
    std::string broken() const {
        // Returns the first rule found broken, as text for the failure message. The rules pull in
        // opposite directions: reachesOnly must not claim too much, while maySubscribe must not
        // leave a real subscriber out, so a tracker cannot pass by always answering yes or always
        // no.
        for (const std::string* characteristic : {&stream, &pairing}) {
            const auto real = subscribers(*characteristic);
            // Only devices still connected are asked about; what the tracker answers for one that
            // has left is not checked here.
            for (const auto& device : connected_) {
                // A pairing reply goes out only where it reaches no other phone:
                // a device that never talked to us may hear it and ignores it.
                if (tracker.reachesOnly(device, *characteristic))
                    for (const auto& other : real)
                        if (other != device && talked_.count(other))
                            return "a reply to " + device + " would reach " + other + " on " + *characteristic;
                // Without a switch-off bluetoothd keeps quiet about, a credit is never a guess.
                if (!silentlyOff_ && tracker.credited(device, *characteristic) && !real.count(device))
                    return device + " credited with " + *characteristic + " it never switched on";
            }
            // Stream frames reach every subscriber: none may be missing.
            for (const auto& device : real)
                if (!tracker.maySubscribe(device, *characteristic))
                    return device + " is subscribed to " + *characteristic + " but unreachable";
            // What the owner was told is what the tracker knows.
            for (const auto& device : connected_)
                if (told_.count({device, *characteristic}) != tracker.maySubscribe(device, *characteristic))
                    return "the owner was told otherwise of " + device + " and " + *characteristic;
        }
        return {};
    }

    // A phone left alone with its subscription gets its replies once
    // settled, and so does one that talked beside devices that never talked
    // to us nor subscribed (a mouse).
    std::string stuck() const {
        // Until the tracker has settled it may still withhold replies, so nothing is demanded of
        // it yet.
        if (tracker.unsettled()) return {};
        for (const auto& device : connected_)
            for (const std::string* characteristic : {&stream, &pairing}) {
                if (!subscribers(*characteristic).count(device)) continue;
                const bool alone = connected_.size() == 1;
                // The subscriber must have talked, and no other connected device may have talked
                // or switched this characteristic on during its connection. A neighbour that
                // switched it on and off again still disqualifies, because the StartNotify it
                // caused could have been either device's.
                const bool besideBystanders =
                    talked_.count(device) && std::none_of(connected_.begin(), connected_.end(), [&](const auto& other) {
                        return other != device && (talked_.count(other) || everEnabled(other, *characteristic));
                    });
                if ((alone || besideBystanders) && !tracker.reachesOnly(device, *characteristic))
                    return device + (alone ? " alone" : " beside bystanders") + " but unreachable alone on " +
                           *characteristic;
            }
        return {};
    }

    SubscriberTracker tracker;

private:
    // Replays the reported changes into a set, the way an owner of the tracker would keep them.
    // Being told the same thing twice leaves the set as it is.
    void tell(const std::vector<SubscriberTracker::Change>& changes) {
        for (const auto& change : changes) {
            const std::pair<std::string, std::string> key{change.device, change.characteristic};
            if (change.subscribed)
                told_.insert(key);
            else
                told_.erase(key);
        }
    }

    bool everEnabled(const std::string& device, const std::string& characteristic) const {
        const auto found = everEnabled_.find(device);
        return found != everEnabled_.end() && found->second.count(characteristic);
    }

    std::set<std::string> connected_;
    std::set<std::string> talked_; // this connection
    std::map<std::string, std::set<std::string>> enabled_;
    // Unlike enabled_, this keeps a characteristic after it was switched off, and forgets it only
    // when the device disconnects.
    std::map<std::string, std::set<std::string>> everEnabled_; // this connection
    std::map<std::string, int> count_;
    std::set<std::pair<std::string, std::string>> told_;
    // Once set it stays set for the life of this Air: after a switch-off the tracker could not
    // hear of, broken() no longer holds a wrong credit against it, though the other rules still
    // apply.
    bool silentlyOff_ = false;
};

Step connect(char device) { return {Step::connect, device}; }
Step request(char device) { return {Step::request, device}; }
// Keeps the address of its argument, so pass stream or pairing and never a temporary.
Step enable(char device, const std::string& characteristic) { return {Step::enable, device, &characteristic}; }
Step disable(char device, const std::string& characteristic) { return {Step::disable, device, &characteristic}; }
Step disconnect(char device) { return {Step::disconnect, device}; }
Step dropLink(char device) { return {Step::dropLink, device}; }
Step settle() { return {Step::settle}; }

// What the tracker must answer for one device and characteristic once the whole sequence has run.
// The two answers differ when a device may be subscribed but a reply to it could also reach
// another.
struct Expectation {
    char device;
    const std::string* characteristic;
    bool reachesOnly;
    bool maySubscribe;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expectation> after;
};

TEST(SubscriberTrackerTest, NamedSequencesOfTwoAndThreeDevicesKeepEveryRule) {
    // Take the quiet switch-off: P and S enable pairing (count 2), P disables it (count 1, nothing
    // told), then S disconnects (count 0, StopNotify told). The tracker drops P as well, so both
    // answers for P are false.
    const std::vector<Sequence> sequences{
        {"a subscription is never credited to whoever asks next",
         {connect('A'), connect('C'), enable('C', pairing), request('A'), request('C')},
         {{'A', &pairing, false, true}, {'C', &pairing, false, true}}},
        {"... and reaches the real subscriber once the other left",
         {connect('A'), connect('C'), enable('C', pairing), request('A'), request('C'), dropLink('A'), settle()},
         {{'C', &pairing, true, true}}},
        {"a credited subscription outlives a device that came and went",
         {connect('B'), enable('B', stream), connect('A'), request('A'), disconnect('A')},
         {{'B', &stream, true, true}}},
        {"a lone subscriber is credited at once",
         {connect('P'), enable('P', pairing), enable('P', stream)},
         {{'P', &pairing, true, true}, {'P', &stream, true, true}}},
        {"the second subscriber beside a credited one is credited, and blocks replies",
         {connect('P'), enable('P', pairing), connect('S'), request('S'), enable('S', pairing)},
         {{'P', &pairing, false, true}, {'S', &pairing, false, true}}},
        {"two subscriptions among two devices credit both",
         {connect('P'), connect('S'), enable('S', pairing), enable('P', pairing), disconnect('S')},
         {{'P', &pairing, true, true}}},
        {"a device that never subscribed keeps a lone subscriber from certainty",
         {connect('M'), connect('P'), enable('P', pairing)},
         {{'P', &pairing, false, true}, {'M', &pairing, false, true}}},
        {"... until the subscriber talks, the bystander never having talked to us",
         {connect('M'), connect('P'), enable('P', pairing), request('P')},
         {{'P', &pairing, true, true}, {'M', &pairing, false, true}}},
        {"a phone that talks first pairs beside a mouse connected before it",
         {connect('M'), connect('P'), request('P'), enable('P', stream), enable('P', pairing)},
         {{'P', &pairing, true, true}, {'P', &stream, true, true}}},
        {"a bystander that starts talking makes the phone's credit uncertain again",
         {connect('M'), connect('P'), request('P'), enable('P', stream), enable('P', pairing), request('M')},
         {{'P', &pairing, false, true}, {'P', &stream, false, true}, {'M', &pairing, false, true}}},
        {"... and two talking phones subscribed hear no reply until one leaves",
         {connect('M'), connect('P'), request('P'), enable('P', pairing), request('M'), enable('M', pairing),
          disconnect('M')},
         {{'P', &pairing, true, true}}},
        {"a phone leaving takes the bystander's possible subscription with it",
         {connect('M'), connect('P'), enable('P', pairing), request('P'), disconnect('P')},
         {{'M', &pairing, false, false}}},
        {"a subscription among bystanders only waits for one of them to talk",
         {connect('M'), connect('N'), connect('P'), enable('P', pairing), enable('P', stream), request('P')},
         {{'P', &pairing, true, true}, {'P', &stream, true, true}, {'N', &stream, false, true}}},
        {"a device that talked before the phone subscribed keeps it uncertain",
         {connect('S'), request('S'), connect('P'), enable('P', pairing), request('P')},
         {{'P', &pairing, false, true}, {'S', &pairing, false, true}}},
        {"a bystander whose subscription the count proves is heard of",
         {connect('M'), connect('P'), enable('M', pairing), enable('P', pairing), request('P')},
         {{'P', &pairing, false, true}, {'M', &pairing, false, true}}},
        {"a bystander the count proves subscribed holds replies back until it talks",
         {connect('P'), enable('P', pairing), connect('M'), connect('N'), enable('M', pairing)},
         {{'P', &pairing, false, true}, {'M', &pairing, false, true}}},
        {"a device that connected after the subscription does not",
         {connect('P'), enable('P', pairing), connect('M')},
         {{'P', &pairing, true, true}, {'M', &pairing, false, false}}},
        {"the last subscriber leaving before its StopNotify is no subscriber",
         {connect('A'), connect('C'), enable('A', pairing), dropLink('A')},
         {{'C', &pairing, false, false}}},
        {"three devices, the subscriber's neighbours leave one by one",
         {connect('A'), connect('B'), connect('C'), enable('B', pairing), enable('B', stream), disconnect('A'),
          settle(), disconnect('C'), settle()},
         {{'B', &pairing, true, true}, {'B', &stream, true, true}}},
        {"three devices, two subscribed, the third leaves",
         {connect('A'), connect('B'), connect('C'), enable('A', pairing), enable('C', pairing), dropLink('B'),
          settle()},
         {{'A', &pairing, false, true}, {'C', &pairing, false, true}}},
        {"a switch-off that bluetoothd keeps quiet about only withholds",
         {connect('P'), enable('P', pairing), connect('S'), enable('S', pairing), disable('P', pairing),
          disconnect('S')},
         {{'P', &pairing, false, false}}},
        {"a StopNotify forgets every subscriber, and a new one starts afresh",
         {connect('P'), connect('S'), enable('P', pairing), disable('P', pairing), enable('S', pairing)},
         {{'P', &pairing, false, true}, {'S', &pairing, false, true}}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Air air;
        for (const Step& step : sequence.steps) {
            // A step that cannot happen is a mistake in the table, so it ends the test instead of
            // being skipped as explore() does.
            ASSERT_TRUE(air.apply(step)) << describe(step);
            ASSERT_EQ(air.broken(), "") << "after " << describe(step);
        }
        for (const auto& expected : sequence.after) {
            EXPECT_EQ(air.tracker.reachesOnly(path(expected.device), *expected.characteristic), expected.reachesOnly)
                << expected.device << " " << *expected.characteristic;
            EXPECT_EQ(air.tracker.maySubscribe(path(expected.device), *expected.characteristic), expected.maySubscribe)
                << expected.device << " " << *expected.characteristic;
        }
    }
}

// Every sequence of a few steps: the rules hold after each step, and a
// subscriber left alone is reachable alone once settled.
void explore(const Air& air, const std::vector<Step>& choices, std::vector<Step>& trail, int depth, int& visited) {
    for (const Step& step : choices) {
        // Each branch works on its own copy, so siblings start from the same state and no step has
        // to be undone. Only trail is shared, hence the push and pop around the recursion.
        Air next = air;
        // Impossible steps, such as a request before a connect, are cut here together with
        // everything that would follow them.
        if (!next.apply(step)) continue;
        trail.push_back(step);
        ++visited;
        std::string fault = next.broken();
        if (fault.empty()) {
            // Settling happens on a further copy, so the recursion goes on from the unsettled
            // state; settle is also among the choices, which covers sequences that settle midway.
            Air settled = next;
            settled.apply(settle());
            fault = settled.stuck();
        }
        if (!fault.empty()) {
            std::ostringstream steps;
            for (const Step& taken : trail) steps << describe(taken) << "; ";
            FAIL() << fault << " after " << steps.str();
        }
        if (depth > 1) explore(next, choices, trail, depth - 1, visited);
        trail.pop_back();
        // FAIL only returns from its own call, so each caller has to look for the failure and stop
        // too; otherwise the search would run on after the first broken sequence.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(SubscriberTrackerTest, EverySequenceOfTwoAndThreeDevicesKeepsEveryRule) {
    const auto choices = [](const std::vector<char>& devices, const std::vector<const std::string*>& characteristics) {
        // One settle, four steps per device and two more per device and characteristic: two
        // devices with two characteristics give 1 + 2 * (4 + 4) = 17 choices, three devices with
        // one give 1 + 3 * (4 + 2) = 19.
        std::vector<Step> steps{settle()};
        for (char device : devices) {
            for (const Step& step : {connect(device), request(device), disconnect(device), dropLink(device)})
                steps.push_back(step);
            for (const std::string* characteristic : characteristics) {
                steps.push_back(enable(device, *characteristic));
                steps.push_back(disable(device, *characteristic));
            }
        }
        return steps;
    };
    int visited = 0;
    std::vector<Step> trail;
    explore(Air{}, choices({'A', 'B'}, {&stream, &pairing}), trail, 7, visited);
    explore(Air{}, choices({'A', 'B', 'C'}, {&pairing}), trail, 7, visited);
    // Counts the steps taken in both searches together. If apply() came to refuse nearly
    // everything, no rule would break and the test would pass without having tried much; this
    // bound catches that.
    EXPECT_GT(visited, 100000);
}

TEST(SubscriberTrackerTest, ASubscriptionWhoseDeviceWasNotYetHeardOfWaitsForItsConnection) {
    SubscriberTracker tracker;
    // No device is connected yet, so there is nobody to credit and no change to report, but the
    // subscription is counted and goes to P when it connects.
    EXPECT_TRUE(tracker.startNotify(pairing).empty());
    EXPECT_EQ(tracker.subscriberCount(pairing), 1u);
    EXPECT_EQ(tracker.connected(path('P')), (std::vector<SubscriberTracker::Change>{{path('P'), pairing, true}}));
    EXPECT_TRUE(tracker.reachesOnly(path('P'), pairing));

    EXPECT_EQ(tracker.forgetSubscriptions(), (std::vector<SubscriberTracker::Change>{{path('P'), pairing, false}}));
    EXPECT_EQ(tracker.subscriberCount(pairing), 0u);
    // After forgetting, no subscription is left waiting, so Q connects without being credited the
    // way P was.
    EXPECT_TRUE(tracker.connected(path('Q')).empty());
}

} // namespace
} // namespace rede
