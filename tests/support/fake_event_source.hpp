#pragma once

#include "kit/platform/file_system_event_source.hpp"
#include "kit/platform/serial_queue.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rede::test {

// File-system events made by the test: emit() hands a batch to the newest
// started stream on its queue, as the inotify stream would. start() can be
// made to fail a number of times first.
class FakeEventSource final : public FileSystemEventSource {
public:
    void failStarts(int count) {
        std::lock_guard lock(state_->mutex);
        state_->failingStarts = count;
    }
    // What the next started stream says arming listed; `givenUp`: folders
    // it tells of first, listed under watches it then gives up, as when
    // arming starts over.
    void listOnStart(FileSystemEventStream::Listings listings, FileSystemEventStream::Listings givenUp = {}) {
        std::lock_guard lock(state_->mutex);
        state_->listings = std::move(listings);
        state_->givenUp = std::move(givenUp);
    }
    int starts() const {
        std::lock_guard lock(state_->mutex);
        return state_->starts;
    }
    // False when no stream is started.
    bool emit(std::vector<FileSystemEvent> events) {
        std::lock_guard lock(state_->mutex);
        const auto channel = state_->current.lock();
        if (!channel || !channel->started) return false;
        channel->queue.async([channel, events = std::move(events)] {
            if (channel->open) channel->onEvents(events);
        });
        return true;
    }

    Result<std::unique_ptr<FileSystemEventStream>> open(SerialQueue& queue, std::string_view, double,
                                                        Callback onEvents) override {
        auto channel = std::make_shared<Channel>(queue, std::move(onEvents));
        return std::unique_ptr<FileSystemEventStream>(std::make_unique<Stream>(state_, channel));
    }

private:
    // Used on the stream's queue only, but for `started`, which emit() reads
    // under the source's lock.
    struct Channel {
        Channel(SerialQueue& q, Callback callback) : queue(q), onEvents(std::move(callback)) {}
        SerialQueue& queue;
        Callback onEvents;
        bool open = true;
        bool started = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::weak_ptr<Channel> current;
        int failingStarts = 0;
        int starts = 0;
        FileSystemEventStream::Listings listings;
        FileSystemEventStream::Listings givenUp;
    };
    class Stream final : public FileSystemEventStream {
    public:
        Stream(std::shared_ptr<State> state, std::shared_ptr<Channel> channel)
            : state_(std::move(state)), channel_(std::move(channel)) {}
        ~Stream() override { channel_->open = false; }
        bool start() override {
            Listings givenUp;
            {
                std::lock_guard lock(state_->mutex);
                ++state_->starts;
                if (state_->failingStarts > 0) {
                    --state_->failingStarts;
                    return false;
                }
                channel_->started = true;
                state_->current = channel_;
                listed_ = std::exchange(state_->listings, {});
                givenUp = std::exchange(state_->givenUp, {});
            }
            if (onListed_) {
                for (const auto& [folder, entries] : givenUp) onListed_(folder, entries);
                for (const auto& [folder, entries] : listed_) onListed_(folder, entries);
            }
            return true;
        }
        Listings takeListings() override { return std::exchange(listed_, {}); }
        void setOnListed(ListedCallback onListed) override { onListed_ = std::move(onListed); }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<Channel> channel_;
        Listings listed_;
        ListedCallback onListed_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace rede::test
