#pragma once

#include "kit/model/rede_task.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>

namespace rede {

// The phone's running time of live tasks between messages: extrapolated from
// the last sample while ticking, held at a frozen value otherwise. Local
// times are seconds of one caller-chosen clock; only differences matter.
class TaskElapsedClock {
public:
    struct Sample {
        double time = 0;          // local time the sample was taken
        std::int64_t elapsed = 0; // the task's elapsed seconds at that moment
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    // `timestamp` is the message's whole Unix seconds; `at` the local time of receipt.
    void record(const RedeTask& task, std::int64_t timestamp, double at);
    std::int64_t elapsed(const RedeTask& task, bool ticking, double now) const;
    void freeze(std::span<const RedeTask> tasks, double at);
    void retain(const std::set<std::string, std::less<>>& ids);

    const std::map<std::string, Sample, std::less<>>& samples() const { return samples_; }
    const std::map<std::string, std::int64_t, std::less<>>& frozen() const { return frozen_; }

private:
    std::int64_t extrapolated(const Sample& sample, double now) const;

    std::map<std::string, Sample, std::less<>> samples_;
    std::map<std::string, std::int64_t, std::less<>> frozen_;
};

} // namespace rede
