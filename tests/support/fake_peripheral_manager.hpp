#pragma once

#include "kit/platform/crypto.hpp"
#include "kit/platform/main_queue.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rede::test {

// The Bluetooth stack in the peripheral role, in memory. The test plays the
// phones' side of the air: it connects centrals, subscribes them and makes
// them read and write, each call going straight to the delegate as the
// stack's callback would (the test's thread is the main thread). What the
// manager answers to the controller's own calls (service added, advertising
// started) and the updates it carries to the phones are posted on the main
// queue, never delivered inside a call into the manager.
//
// It fails the running test when a request is answered twice, never, out of
// order, or only after the controller already acted on it.
class FakePeripheralManager final : public PeripheralManager {
public:
    struct Update {
        std::string central;
        std::string characteristic;
        crypto::Bytes value;
    };
    struct ReadResult {
        ATTResult result = ATTResult::success;
        crypto::Bytes value;
    };

    FakePeripheralManager(PeripheralManagerDelegate& delegate, MainQueue& mainQueue)
        : delegate_(&delegate), mainQueue_(&mainQueue) {}

    // --- PeripheralManager ---------------------------------------------------------
    PeripheralState state() const override { return state_; }
    void removeAllServices() override;
    void addService(const ServiceDefinition& service) override;
    void startAdvertising(const AdvertisementData& advertisement) override;
    void stopAdvertising() override { advertising_ = false; }
    void respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value) override;
    void respond(const WriteRequest& request, ATTResult result) override;
    bool updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                     const Central& central) override;

    // --- the test's side ------------------------------------------------------------
    // Sets the state and tells the delegate.
    void setState(PeripheralState state);
    // The error the next addService or startAdvertising reports.
    std::optional<std::string> addServiceError;
    std::optional<std::string> advertisingError;

    Central connect(const std::string& identifier, std::size_t maximumUpdateValueLength = 182);
    // Unsubscribes it from everything, then tells of the disconnect.
    void disconnect(const std::string& identifier);
    void subscribe(const std::string& identifier, const std::string& characteristic);
    void unsubscribe(const std::string& identifier, const std::string& characteristic);

    ReadResult read(const std::string& identifier, const std::string& characteristic, std::size_t offset = 0);
    // One request; the result the controller gave.
    ATTResult write(const std::string& identifier, const std::string& characteristic,
                    std::optional<crypto::Bytes> value, std::size_t offset = 0);
    struct Write {
        std::string identifier;
        std::string characteristic;
        std::optional<crypto::Bytes> value;
        std::size_t offset = 0;
    };
    // One batch, as the stack hands several prepared writes over at once.
    std::vector<ATTResult> writeBatch(const std::vector<Write>& writes);

    // Flow control: with a budget, each accepted update spends one; at zero
    // updates are refused until release(n), which then tells the delegate.
    // Without a budget, release changes nothing.
    void limitUpdates(std::size_t budget) { budget_ = budget; }
    void unlimitUpdates();
    void release(std::size_t n);
    bool refusedSinceRelease() const { return refused_; }

    // Every accepted update for a connected central, in order.
    const std::vector<Update>& updates() const { return updates_; }
    std::vector<crypto::Bytes> frames(const std::string& identifier, const std::string& characteristic) const;
    std::size_t droppedForGoneCentrals() const { return dropped_; }
    // Called (posted on the main queue) for each accepted update: the air.
    void setOnUpdate(std::function<void(const Update&)> onUpdate) { onUpdate_ = std::move(onUpdate); }

    const std::vector<ServiceDefinition>& services() const { return services_; }
    int addServiceCalls() const { return addServiceCalls_; }
    int removeAllServicesCalls() const { return removeAllCalls_; }
    bool advertising() const { return advertising_; }
    const std::optional<AdvertisementData>& advertisement() const { return advertisement_; }
    bool connected(const std::string& identifier) const { return centrals_.contains(identifier); }
    const std::set<std::string>& subscriptions(const std::string& identifier) const;
    std::size_t requestsAnswered() const { return answered_; }

private:
    Central centralFor(const std::string& identifier) const;
    void checkAnswered();

    PeripheralManagerDelegate* delegate_;
    MainQueue* mainQueue_;
    PeripheralState state_ = PeripheralState::unusable;
    std::vector<ServiceDefinition> services_;
    int addServiceCalls_ = 0;
    int removeAllCalls_ = 0;
    bool advertising_ = false;
    std::optional<AdvertisementData> advertisement_;
    std::map<std::string, Central> centrals_;
    std::map<std::string, std::set<std::string>> subscriptions_;
    std::optional<std::size_t> budget_;
    bool refused_ = false;
    std::vector<Update> updates_;
    std::size_t dropped_ = 0;
    std::function<void(const Update&)> onUpdate_;

    // The requests the delegate is handling now, and what became of each.
    RequestID nextRequest_ = 1;
    std::vector<RequestID> open_;
    std::map<RequestID, int> answers_;
    std::map<RequestID, ATTResult> results_;
    crypto::Bytes readValue_;
    bool inRequests_ = false;
    std::size_t answered_ = 0;
};

} // namespace rede::test
