#pragma once

#include "support/inert_peripheral_manager.hpp"

#include <string>
#include <vector>

namespace rede::test {

// A stack for one controller part on its own: it reports the state the test
// sets and writes what the part asks of it into the log the test reads, the
// same log the part's stubbed events write to, so their order shows.
class LoggingPeripheralManager final : public InertPeripheralManager {
public:
    explicit LoggingPeripheralManager(std::vector<std::string>& log) : log_(log) {}

    PeripheralState current = PeripheralState::poweredOn;

    PeripheralState state() const override { return current; }
    void removeAllServices() override { log_.push_back("removeAllServices"); }
    void addService(const ServiceDefinition&) override { log_.push_back("addService"); }
    void respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t>) override {
        log_.push_back("respond " + request.central.identifier + " " + std::to_string(int(result)));
    }
    void respond(const WriteRequest& request, ATTResult result) override {
        log_.push_back("respond " + request.central.identifier + " " + std::to_string(int(result)));
    }
    bool updateValue(std::span<const std::uint8_t>, const std::string&, const Central& central) override {
        log_.push_back("update " + central.identifier);
        return true;
    }

private:
    std::vector<std::string>& log_;
};

} // namespace rede::test
