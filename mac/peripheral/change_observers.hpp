#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace rede {

// Keeps one registration alive; destroying it (or calling cancel) removes the
// callback. Safe to outlive the list it came from.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Observation& operator=(Observation&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

// A list of callbacks told which thing changed. Callbacks may add or cancel
// registrations while being called; one cancelled during a round is not
// called after that.
template <typename Event>
class ChangeObservers {
public:
    using Callback = std::function<void(Event)>;

    [[nodiscard]] Observation add(Callback callback) {
        const std::uint64_t key = state_->next++;
        state_->callbacks.emplace(key, std::make_shared<Callback>(std::move(callback)));
        return Observation([weak = std::weak_ptr<State>(state_), key] {
            if (auto state = weak.lock()) state->callbacks.erase(key);
        });
    }

    void notify(Event event) const {
        if (state_->callbacks.empty()) return;
        std::vector<std::pair<std::uint64_t, std::weak_ptr<Callback>>> round;
        round.reserve(state_->callbacks.size());
        for (const auto& [key, callback] : state_->callbacks) round.emplace_back(key, callback);
        for (const auto& [key, weak] : round) {
            if (!state_->callbacks.contains(key)) continue;
            if (auto callback = weak.lock()) (*callback)(event);
        }
    }

    std::size_t size() const { return state_->callbacks.size(); }

private:
    struct State {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<Callback>> callbacks;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace rede
