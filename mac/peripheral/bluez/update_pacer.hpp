#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace rede {

// When the next update may go out. A notification waits while the bus still
// holds output; an indication waits for the one in flight, until its
// confirmation, its characteristic's last subscriber or its central leaves,
// or a timeout. Whoever was refused hears once that it may send again,
// through onReady.
class UpdatePacer {
public:
    // outputPending says whether the bus still holds unsent output.
    UpdatePacer(std::chrono::milliseconds indicationTimeout, std::function<bool()> outputPending,
                std::function<void()> onReady);

    UpdatePacer(const UpdatePacer&) = delete;
    UpdatePacer& operator=(const UpdatePacer&) = delete;

    // False refuses the update; onReady follows once one may go out.
    bool mayUpdate(bool indication);
    // An indication went out on the characteristic (an object path) to the device.
    void indicated(const std::string& characteristic, const std::string& device);

    // The characteristic's indication was confirmed or has nobody left to confirm it.
    void settled(const std::string& characteristic);
    void centralGone(const std::string& device);
    // Nothing in flight can be confirmed any more.
    void clear();
    // The bus took all our output.
    void outputDrained() { becameReady(); }

private:
    struct InFlight {
        std::string characteristic;
        std::string device;
    };

    void endInFlight();
    void becameReady();

    std::chrono::milliseconds indicationTimeout_;
    std::function<bool()> outputPending_;
    std::function<void()> onReady_;
    std::optional<InFlight> inFlight_;
    QTimer timer_;
    bool refused_ = false;
};

} // namespace rede
