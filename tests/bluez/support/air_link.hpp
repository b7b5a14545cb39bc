#pragma once

#include "bluez/support/fake_bluez_process.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "support/crypto_hex.hpp"
#include "support/simulated_phone.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rede::test {

// The fake's names of the four characteristics, by UUID.
inline const std::map<std::string, std::string, std::less<>>& characteristicNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {std::string(RedeBluetooth::infoUUID), "info"},
        {std::string(RedeBluetooth::taskStreamUUID), "stream"},
        {std::string(RedeBluetooth::controlUUID), "control"},
        {std::string(RedeBluetooth::pairingUUID), "pairing"},
    };
    return names;
}

inline std::string characteristicUUID(const std::string& name) {
    for (const auto& [uuid, known] : characteristicNames())
        if (known == name) return uuid;
    return {};
}

// A simulated phone's side of the air, through the fake bluetoothd: its reads
// and writes become the fake's commands, and the Mac's notifications and
// indications that the fake reports are handed to the phone by deliver().
class AirLink final : public SimulatedPhone::Link {
public:
    AirLink(FakeBluezProcess& fake, std::string device) : fake_(fake), device_(std::move(device)) {}

    // Empty when the read failed.
    crypto::Bytes readInfo() override {
        const std::string answer = fake_.command("read " + device_ + " info");
        if (answer.rfind("ok ", 0) != 0 || answer == "ok -") return {};
        return hexBytes(answer.substr(3));
    }

    // Not waited for: the phone writes on and the answers are checked later.
    void write(std::string_view characteristic, const crypto::Bytes& frame) override {
        const std::string value = frame.empty() ? "-" : hexString(frame);
        tags_.push_back(
            fake_.send("write " + device_ + " " + characteristicNames().find(characteristic)->second + " " + value));
    }

    // The answers to the writes since the last call ("ok" or "err <name>").
    std::vector<std::string> writeAnswers() {
        std::vector<std::string> answers;
        for (const auto& tag : tags_) answers.push_back(fake_.answer(tag));
        tags_.clear();
        return answers;
    }

    // Hands what the fake reported for this device since the last call to the phone.
    void deliver(SimulatedPhone& phone) {
        fake_.poll();
        const std::string prefix = "event value " + device_ + " ";
        for (; delivered_ < fake_.lines().size(); ++delivered_) {
            const std::string& line = fake_.lines()[delivered_];
            if (line.rfind(prefix, 0) != 0) continue;
            const auto space = line.find(' ', prefix.size());
            const std::string hex = line.substr(space + 1);
            phone.receive(characteristicUUID(line.substr(prefix.size(), space - prefix.size())),
                          hex == "-" ? crypto::Bytes{} : hexBytes(hex));
        }
    }

private:
    FakeBluezProcess& fake_;
    std::string device_;
    std::vector<std::string> tags_;
    std::size_t delivered_ = 0;
};

} // namespace rede::test
