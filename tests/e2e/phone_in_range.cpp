/*
 * Links a simulated phone to the fake bluetoothd by turning its reads and writes into text
 * commands and the fake's event lines back into received values. Writes are sent without waiting,
 * and writesSucceeded collects their answers later. Incoming values reach the phone only when
 * deliver is called.
 */
#include "e2e/phone_in_range.hpp"

#include "bluez/support/air_link.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "support/crypto_hex.hpp"

namespace rede::test {

PhoneInRange::PhoneInRange(FakeBluezProcess& fake, std::string device, std::string name, crypto::Random& random,
                           const Clock& clock, int mtu)
    : fake_(fake), device_(std::move(device)), mtu_(mtu),
      phone_(std::make_unique<SimulatedPhone>(std::move(name), *this, random, clock, mtu - 3)) {
    // With the default mtu of 185 this is 182, the same limit the constructor hands the phone.
    phone_->helloMTU = mtu - 3;
}

// Stops at the first command that is refused, leaving the later ones unsent.
bool PhoneInRange::comeInRange() {
    // Subscribed at once, before its first request, as phones do.
    return fake_.command("connect " + device_ + " " + std::to_string(mtu_)) == "ok" &&
           fake_.command("subscribe " + device_ + " stream") == "ok" &&
           fake_.command("subscribe " + device_ + " pairing") == "ok" &&
           fake_.command("read " + device_ + " info").rfind("ok ", 0) == 0;
}

crypto::Bytes PhoneInRange::readInfo() {
    const std::string answer = fake_.command("read " + device_ + " info");
    // A failed read and an empty value ("ok -") both come back as empty bytes.
    if (answer.rfind("ok ", 0) != 0 || answer == "ok -") return {};
    return hexBytes(answer.substr(3));
}

// The characteristic must be a key of characteristicNames(), since the lookup result is used
// directly.
void PhoneInRange::write(std::string_view characteristic, const crypto::Bytes& frame) {
    const std::string value = frame.empty() ? "-" : hexString(frame);
    const std::string name = characteristicNames().find(characteristic)->second;
    written_.push_back(name + " " + value);
    tags_.push_back(fake_.send("write " + device_ + " " + name + " " + value));
}

bool PhoneInRange::writesSucceeded() {
    bool all = true;
    // The answer is fetched before all is tested, so every tag is collected even after a failure.
    // With no writes pending the result is true.
    for (const auto& tag : tags_) all = fake_.answer(tag) == "ok" && all;
    tags_.clear();
    return all;
}

void PhoneInRange::deliver() {
    fake_.poll();
    const std::string prefix = "event value " + device_ + " ";
    // delivered_ also moves past lines that are skipped, so no line is looked at twice.
    for (; delivered_ < fake_.lines().size(); ++delivered_) {
        const std::string& line = fake_.lines()[delivered_];
        if (line.rfind(prefix, 0) != 0) continue;
        // After the prefix, "stream 0a1b" splits into the name "stream" and the hex "0a1b".
        const auto space = line.find(' ', prefix.size());
        const std::string characteristic = characteristicUUID(line.substr(prefix.size(), space - prefix.size()));
        const std::string hex = line.substr(space + 1);
        phone_->receive(characteristic, hex == "-" ? crypto::Bytes{} : hexBytes(hex));
    }
}

// Counts over all messages the phone holds and resets nothing, so new snapshots show only against
// an earlier count.
std::size_t PhoneInRange::helloSnapshots() const {
    std::size_t count = 0;
    for (const auto& message : phone_->messages())
        if (message.kind() == MessageKind::snapshot && message.why == "hello") ++count;
    return count;
}

} // namespace rede::test
