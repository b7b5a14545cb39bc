/*
 * Stands in for the controller behind the views, so a test can put the interface in a chosen state
 * and read back which actions it asked for. Getters return the public fields as they are. The
 * three switches store their value, record the call and then signal a change, while directory,
 * pairing and peer actions are only recorded.
 */
#pragma once

#include "mac/ui/peripheral_view_model.hpp"

#include <string>
#include <vector>

namespace rede::test {

// The controller's observed values as plain fields; actions are recorded.
class FakeViewModel final : public PeripheralViewModel {
public:
    std::vector<RedeTask> taskList;
    std::string statusText = "等待 iPhone 连接";
    bool hide = true;
    bool pushing = true;
    SourceHealthMap health;
    std::optional<std::string> invitationText;
    std::optional<std::string> code;
    std::vector<TrustedPeer> peerList;
    bool active = false;
    bool cache = false;
    std::map<Agent, std::string> labels;

    // One text per action, in call order. Tests compare the whole list, so an extra or repeated
    // call fails them; clear it between steps that are checked separately.
    std::vector<std::string> calls;

    // Writing to a field signals nothing, so call this after direct changes to make the views read
    // them again.
    void publish() { emit changed(); }

    const std::vector<RedeTask>& tasks() const override { return taskList; }
    std::string status() const override { return statusText; }
    bool hideCommandDetails() const override { return hide; }
    // The signal goes out last, so a listener already sees the new value and the recorded call.
    void setHideCommandDetails(bool value) override {
        hide = value;
        calls.push_back(value ? "hideCommandDetails=true" : "hideCommandDetails=false");
        publish();
    }
    bool enabled() const override { return pushing; }
    void setEnabled(bool value) override {
        pushing = value;
        calls.push_back(value ? "enabled=true" : "enabled=false");
        publish();
    }
    SourceHealthMap sourceHealth() const override { return health; }
    std::optional<std::string> invitation() const override { return invitationText; }
    std::optional<std::string> comparisonCode() const override { return code; }
    std::vector<TrustedPeer> peers() const override { return peerList; }
    bool sessionActive() const override { return active; }
    bool logCacheEnabled() const override { return cache; }
    void setLogCacheEnabled(bool value) override {
        cache = value;
        calls.push_back(value ? "logCacheEnabled=true" : "logCacheEnabled=false");
        publish();
    }
    std::string directoryLabel(Agent agent) const override {
        const auto found = labels.find(agent);
        // An agent without an entry gets the "no directory chosen" text instead of an empty label.
        return found == labels.end() ? "未选择日志目录" : found->second;
    }
    void chooseDirectory(Agent agent) override { calls.push_back("chooseDirectory " + std::string(rawValue(agent))); }
    void removeDirectory(Agent agent) override { calls.push_back("removeDirectory " + std::string(rawValue(agent))); }
    // No invitation or code appears as a result; a test that wants a pairing screen sets those
    // fields itself and publishes.
    void openPairing(bool comparison) override {
        calls.push_back(comparison ? "openPairing comparison" : "openPairing qr");
    }
    void cancelPairing() override { calls.push_back("cancelPairing"); }
    void confirmComparison(bool matches) override {
        calls.push_back(matches ? "confirmComparison true" : "confirmComparison false");
    }
    // The peer stays in peerList; only its name is recorded.
    void removePeer(const TrustedPeer& peer) override { calls.push_back("removePeer " + peer.name); }
};

} // namespace rede::test
