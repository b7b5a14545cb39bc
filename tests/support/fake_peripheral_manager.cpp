/*
 * Plays the Bluetooth peripheral side in memory: a test acts as the central through connect,
 * subscribe, read and write, and the delegate under test answers through respond and updateValue.
 * Requests carry increasing ids, and those of the current callback stay in open_ until
 * checkAnswered() has verified them. Breaches of the answering rules are reported as test
 * failures, not exceptions, so the test runs on. Results of adding services and advertising are
 * posted to the main queue, while requests and connection events call the delegate directly.
 */
#include "support/fake_peripheral_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace rede::test {

void FakePeripheralManager::removeAllServices() {
    ++removeAllCalls_;
    services_.clear();
}

void FakePeripheralManager::addService(const ServiceDefinition& service) {
    ++addServiceCalls_;
    // The injected error is used up by one call, so a retry succeeds.
    std::optional<std::string> error = std::exchange(addServiceError, std::nullopt);
    if (!error) services_.push_back(service);
    // Posted, so the delegate hears of the result only after addService has returned. The delegate
    // is captured as it is now, not looked up when the task runs.
    mainQueue_->post([delegate = delegate_, error] { delegate->peripheralManagerDidAddService(error); });
}

void FakePeripheralManager::startAdvertising(const AdvertisementData& advertisement) {
    std::optional<std::string> error = std::exchange(advertisingError, std::nullopt);
    // A failed start leaves the earlier advertising state and data as they were.
    if (!error) {
        advertising_ = true;
        advertisement_ = advertisement;
    }
    mainQueue_->post([delegate = delegate_, error] { delegate->peripheralManagerDidStartAdvertising(error); });
}

void FakePeripheralManager::respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value) {
    // Counts are kept per id across callbacks, so a second answer is noticed even much later.
    const int count = ++answers_[request.id];
    ++answered_;
    if (count > 1) ADD_FAILURE() << "read request " << request.id << " answered twice";
    if (std::ranges::find(open_, request.id) == open_.end())
        ADD_FAILURE() << "read request " << request.id << " answered outside its callback";
    // Recorded even after a reported failure, so the latest answer is the one the reader gets.
    results_[request.id] = result;
    readValue_.assign(value.begin(), value.end());
}

void FakePeripheralManager::respond(const WriteRequest& request, ATTResult result) {
    const int count = ++answers_[request.id];
    ++answered_;
    if (count > 1) ADD_FAILURE() << "write request " << request.id << " answered twice";
    const auto position = std::ranges::find(open_, request.id);
    if (position == open_.end()) {
        ADD_FAILURE() << "write request " << request.id << " answered outside its callback";
    } else {
        // Each request ahead of this one in the batch must already have an answer. With 5, 6 and 7
        // open and only 5 answered, answering 7 reports a failure because of 6.
        for (auto earlier = open_.begin(); earlier != position; ++earlier) {
            if (!answers_.contains(*earlier))
                ADD_FAILURE() << "write request " << request.id << " answered out of order";
        }
    }
    results_[request.id] = result;
}

bool FakePeripheralManager::updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                                        const Central& central) {
    // Acting on a request (a reply queued) before it was answered.
    if (inRequests_ && !open_.empty() && !answers_.contains(open_.front()))
        ADD_FAILURE() << "request " << open_.front() << " was acted on before it was answered";
    // An update for a central that has gone is counted as dropped but reported as accepted, so the
    // sender does not wait for a ready signal.
    if (!centrals_.contains(central.identifier)) {
        ++dropped_;
        return true;
    }
    // No budget means no limit. With a budget of 2, two updates pass and the third is refused; the
    // refusal is remembered so that the ready signal can follow.
    if (budget_) {
        if (*budget_ == 0) {
            refused_ = true;
            return false;
        }
        --*budget_;
    }
    Update update{central.identifier, characteristic, crypto::Bytes(value.begin(), value.end())};
    updates_.push_back(update);
    if (onUpdate_) {
        mainQueue_->post([this, update = std::move(update)] {
            // Checked again because the callback may have been cleared between posting and
            // running.
            if (onUpdate_) onUpdate_(update);
        });
    }
    return true;
}

void FakePeripheralManager::setState(PeripheralState state) {
    state_ = state;
    // Losing power ends advertising, and coming back does not restart it: the delegate has to ask
    // again.
    if (state != PeripheralState::poweredOn) advertising_ = false;
    delegate_->peripheralManagerDidUpdateState(state);
}

Central FakePeripheralManager::connect(const std::string& identifier, std::size_t maximumUpdateValueLength) {
    Central central{identifier, maximumUpdateValueLength};
    // Connecting again under the same identifier replaces the stored central, and with it the
    // update length.
    centrals_.insert_or_assign(identifier, central);
    return central;
}

void FakePeripheralManager::disconnect(const std::string& identifier) {
    if (!centrals_.contains(identifier)) return;
    const Central central = centralFor(identifier);
    // A copy, because unsubscribe() erases from the very set that would otherwise be iterated.
    const std::set<std::string> subscribed = subscriptions(identifier);
    for (const std::string& characteristic : subscribed) unsubscribe(identifier, characteristic);
    // Only after the unsubscribing, which still looks the central up and would report a failure if
    // it were gone.
    centrals_.erase(identifier);
    subscriptions_.erase(identifier);
    delegate_->peripheralManagerDidDisconnect(central);
}

void FakePeripheralManager::subscribe(const std::string& identifier, const std::string& characteristic) {
    subscriptions_[identifier].insert(characteristic);
    delegate_->peripheralManagerDidSubscribe(centralFor(identifier), characteristic);
}

void FakePeripheralManager::unsubscribe(const std::string& identifier, const std::string& characteristic) {
    subscriptions_[identifier].erase(characteristic);
    delegate_->peripheralManagerDidUnsubscribe(centralFor(identifier), characteristic);
}

const std::set<std::string>& FakePeripheralManager::subscriptions(const std::string& identifier) const {
    // Static, so the returned reference stays valid for a central without subscriptions.
    static const std::set<std::string> none;
    auto found = subscriptions_.find(identifier);
    return found == subscriptions_.end() ? none : found->second;
}

Central FakePeripheralManager::centralFor(const std::string& identifier) const {
    auto found = centrals_.find(identifier);
    if (found == centrals_.end()) {
        ADD_FAILURE() << "central " << identifier << " is not connected";
        return Central{identifier, 20};
    }
    return found->second;
}

FakePeripheralManager::ReadResult FakePeripheralManager::read(const std::string& identifier,
                                                              const std::string& characteristic, std::size_t offset) {
    // The request is the only open one, and it must be answered before the delegate's callback
    // returns.
    ReadRequest request{nextRequest_++, characteristic, offset, centralFor(identifier)};
    open_ = {request.id};
    inRequests_ = true;
    readValue_.clear();
    delegate_->peripheralManagerDidReceiveRead(request);
    inRequests_ = false;
    checkAnswered();
    ReadResult result;
    auto found = results_.find(request.id);
    // Without an answer the result keeps its default; checkAnswered() has already reported the
    // failure.
    if (found != results_.end()) result.result = found->second;
    // Bytes sent along with an error result are not passed on.
    if (result.result == ATTResult::success) result.value = readValue_;
    return result;
}

ATTResult FakePeripheralManager::write(const std::string& identifier, const std::string& characteristic,
                                       std::optional<crypto::Bytes> value, std::size_t offset) {
    // A batch of one yields exactly one result, so front() is valid.
    return writeBatch({Write{identifier, characteristic, std::move(value), offset}}).front();
}

// Hands the delegate all writes in one callback, with their ids opened in order beforehand so that
// respond() can check the sequence. Results come back in the order of the writes.
std::vector<ATTResult> FakePeripheralManager::writeBatch(const std::vector<Write>& writes) {
    std::vector<WriteRequest> requests;
    open_.clear();
    for (const Write& write : writes) {
        requests.push_back(WriteRequest{nextRequest_++, write.characteristic, write.offset, write.value,
                                        centralFor(write.identifier)});
        open_.push_back(requests.back().id);
    }
    inRequests_ = true;
    delegate_->peripheralManagerDidReceiveWrites(requests);
    inRequests_ = false;
    checkAnswered();
    std::vector<ATTResult> results;
    for (const WriteRequest& request : requests) {
        auto found = results_.find(request.id);
        results.push_back(found == results_.end() ? ATTResult::writeNotPermitted : found->second);
    }
    return results;
}

void FakePeripheralManager::checkAnswered() {
    for (RequestID id : open_) {
        if (!answers_.contains(id)) ADD_FAILURE() << "request " << id << " was never answered";
    }
    // Acting on request k happens after answering k and before answering k+1:
    // only the first request can be acted on before any answer; later ones are
    // checked for order in respond().
    open_.clear();
}

void FakePeripheralManager::unlimitUpdates() {
    budget_.reset();
    // Signals only after a refusal. The flag is cleared before the delegate is called, because the
    // delegate may send at once and be refused again.
    if (std::exchange(refused_, false)) delegate_->peripheralManagerIsReadyToUpdateSubscribers();
}

void FakePeripheralManager::release(std::size_t n) {
    // Adds to what is left: with 0 remaining, release(3) lets three more updates through. Without
    // a budget there is nothing to raise.
    if (budget_) *budget_ += n;
    if (std::exchange(refused_, false)) delegate_->peripheralManagerIsReadyToUpdateSubscribers();
}

// Lists accepted updates in sending order; dropped and refused ones were never stored.
std::vector<crypto::Bytes> FakePeripheralManager::frames(const std::string& identifier,
                                                         const std::string& characteristic) const {
    std::vector<crypto::Bytes> out;
    for (const Update& update : updates_) {
        if (update.central == identifier && update.characteristic == characteristic) out.push_back(update.value);
    }
    return out;
}

} // namespace rede::test
