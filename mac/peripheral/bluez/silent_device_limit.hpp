#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rede {

// While a pairing reply waits because another device may hear it too, that
// device is a candidate for being disconnected from our side once it has
// been silent for a grace period: a neighbour's phone that keeps retrying, or
// a hostile one, must not keep the trusted phone from its session for as
// long as it stays. Only devices that talked to our service (read or wrote
// one of our characteristics) qualify; a device the controller is in an
// exchange with (its session, a pairing) and a device waiting for a reply of
// its own never do. Times are seconds of a monotonic clock.
class SilentDeviceLimit {
public:
    explicit SilentDeviceLimit(double grace) : grace_(grace) {}

    void talked(const std::string& device, double now) { lastHeard_[device] = now; }
    void left(const std::string& device);
    // A reply to the device was held back; it counts for twice the grace period.
    void heldBack(const std::string& addressee, double now) { heldBack_[addressee] = now; }
    // A reply reached it.
    void delivered(const std::string& addressee) { heldBack_.erase(addressee); }

    struct Verdict {
        std::vector<std::string> disconnect;
        // When to look again, if something may change by then.
        std::optional<double> recheckAt;
    };
    // mayAlsoHear(addressee): the other devices a reply to it may reach;
    // serving(device): the controller is in an exchange with it.
    Verdict check(double now, const std::function<std::vector<std::string>(const std::string&)>& mayAlsoHear,
                  const std::function<bool(const std::string&)>& serving);

private:
    double grace_;
    std::map<std::string, double> lastHeard_;
    std::map<std::string, double> heldBack_; // addressee -> when its reply was last held back
    std::set<std::string> disconnecting_;
};

} // namespace rede
