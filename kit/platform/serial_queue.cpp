/*
 * Runs closures, timers and descriptor callbacks one after another on a thread of its own. Other
 * threads change the shared state under its mutex and wake the loop through an eventfd; the loop
 * takes one item at a time and runs it unlocked, so an item may freely call back into the queue.
 * Each round runs posted work, then due timers, then polls the descriptors until the next
 * deadline. Stopping drops timers and watches but still runs the work already posted.
 */
#include "kit/platform/serial_queue.hpp"

#include "kit/platform/mutex.hpp"
#include "kit/platform/unique_fd.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace rede {

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& label, const char* what) {
    std::fprintf(stderr, "SerialQueue \"%s\": %s\n", label.c_str(), what);
    std::abort();
}

timespec toTimespec(SteadyClock::duration d) {
    // A deadline already past gives a negative duration, which ppoll refuses with an error; zero
    // makes it return at once. 1.5 seconds becomes {1, 500000000}.
    if (d < SteadyClock::duration::zero()) d = SteadyClock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

// Shared by the queue, its thread and its watches, so it outlives the queue object when that is
// destroyed from one of its own closures. Timers hold it only weakly.
struct SerialQueue::State {
    struct WatchEntry {
        int fd;
        std::shared_ptr<std::function<void()>> onReadable;
    };
    using TimerKey = std::pair<SteadyClock::time_point, std::uint64_t>;

    explicit State(std::string name) : label(std::move(name)) {}

    const std::string label;
    const SequenceToken sequence = SequenceToken::create();
    UniqueFd wakeFd;
    std::thread thread;

    Mutex mutex;
    std::deque<std::function<void()>> work REDE_GUARDED_BY(mutex);
    // Ordered by deadline, then by id, so the first entry is always the next due and equal
    // deadlines run in the order they were set.
    std::map<TimerKey, std::function<void()>> timers REDE_GUARDED_BY(mutex);
    std::map<std::uint64_t, WatchEntry> watches REDE_GUARDED_BY(mutex);
    // Ids start at 1 and are not reused, so an old id cannot match a newer timer or watch.
    std::uint64_t nextId REDE_GUARDED_BY(mutex) = 1;
    bool stopping REDE_GUARDED_BY(mutex) = false;

    bool isCurrent() const;
    void wake();
    void post(std::function<void()> item);
    void eraseWatch(std::uint64_t id);
    void loop();
};

bool SerialQueue::State::isCurrent() const { return SequenceToken::current() == sequence; }

void SerialQueue::State::wake() {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is woken anyway.
    [[maybe_unused]] const auto written = ::write(wakeFd.get(), &one, sizeof one);
}

// Only the post that finds the list empty writes to the eventfd; later ones rely on that wake.
// From the queue's own thread none is needed, as the loop looks at the list again before polling.
void SerialQueue::State::post(std::function<void()> item) {
    bool wasEmpty;
    {
        MutexLock lock(mutex);
        wasEmpty = work.empty();
        work.push_back(std::move(item));
    }
    // A non-empty list is seen by the loop before it sleeps.
    if (wasEmpty && !isCurrent()) wake();
}

// Removes a watch and, when called from another thread, waits until its callback can no longer be
// running. The caller may then close the descriptor or free what the callback uses.
void SerialQueue::State::eraseWatch(std::uint64_t id) {
    bool barrier;
    decltype(watches)::node_type removed; // its callback is destroyed unlocked
    {
        MutexLock lock(mutex);
        removed = watches.extract(id);
        // No waiting on the queue's own thread, which would wait for itself, nor while stopping,
        // when the loop may end before it runs another closure.
        barrier = !stopping && !isCurrent();
    }
    if (!barrier) return;
    // A callback may be running right now; once a later closure has run, it
    // has returned and the loop has forgotten the descriptor.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified with the lock held: the waiter cannot return, and destroy these locals, until
        // the closure has let go of it.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::State::loop() {
    // Makes isCurrent() and the sequence checks see this queue in everything the loop runs.
    const ScopedSequence running(sequence);
    ::pthread_setname_np(::pthread_self(), label.substr(0, 15).c_str());

    std::vector<pollfd> pollFds;
    std::vector<std::uint64_t> pollIds;
    for (;;) {
        // Posted work, up to what was there when this round began, so that
        // a closure that keeps posting cannot starve timers and descriptors.
        std::size_t budget;
        {
            MutexLock lock(mutex);
            // If three closures each post another, three run now and three in the next round,
            // after timers and descriptors have had their turn.
            budget = work.size();
            // Leaves only once the list is empty, so closures posted before the stop, and those
            // they post in turn, still run.
            if (stopping && budget == 0) break;
        }
        for (; budget > 0; --budget) {
            std::function<void()> item;
            {
                MutexLock lock(mutex);
                if (work.empty()) break;
                item = std::move(work.front());
                work.pop_front();
            }
            item();
        }

        // Timers one at a time: one may cancel the next.
        for (;;) {
            std::function<void()> item;
            {
                MutexLock lock(mutex);
                if (stopping || timers.empty() || timers.begin()->first.first > SteadyClock::now()) break;
                // Taken out before it runs, so a cancel() from within the timer's own work finds
                // nothing to remove.
                auto node = timers.extract(timers.begin());
                item = std::move(node.mapped());
            }
            item();
        }

        pollFds.clear();
        pollIds.clear();
        // The eventfd holds slot 0, so the watch polled in slot i has its id at i − 1.
        pollFds.push_back(pollfd{wakeFd.get(), POLLIN, 0});
        std::optional<timespec> timeout;
        {
            MutexLock lock(mutex);
            // Back to the top, which runs what is left and ends the loop, rather than sleeping on
            // a queue that is going away.
            if (stopping) continue;
            for (const auto& [id, entry] : watches) {
                pollFds.push_back(pollfd{entry.fd, POLLIN, 0});
                pollIds.push_back(id);
            }
            if (!work.empty()) {
                // Work left over from this round must not wait, but the descriptors still get a
                // look.
                timeout = timespec{0, 0};
            } else if (!timers.empty()) {
                timeout = toTimespec(timers.begin()->first.first - SteadyClock::now());
            }
        }
        // With no work and no timers the timeout is null, and the loop sleeps until a descriptor
        // or the eventfd wakes it.
        const int ready = ::ppoll(pollFds.data(), pollFds.size(), timeout ? &*timeout : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail(label, "poll failed");
        }
        if (pollFds[0].revents & POLLIN) {
            std::uint64_t count;
            // Reading resets the counter to zero; otherwise every later poll would return at once.
            [[maybe_unused]] const auto got = ::read(wakeFd.get(), &count, sizeof count);
        }
        for (std::size_t i = 1; i < pollFds.size(); ++i) {
            // Any event counts, hang-ups and errors included, so the callback has to cope with a
            // descriptor that has no data.
            if (pollFds[i].revents == 0) continue;
            std::shared_ptr<std::function<void()>> onReadable;
            {
                MutexLock lock(mutex);
                // Looked up again because a callback earlier in this round, or another thread, may
                // have ended the watch since the poll.
                const auto found = watches.find(pollIds[i - 1]);
                if (stopping || found == watches.end()) continue;
                // A shared copy keeps the function alive while it runs, even if it resets its own
                // watch.
                onReadable = found->second.onReadable;
            }
            (*onReadable)();
        }
    }
}

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    state_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wakeFd) fail(state_->label, "cannot create its eventfd");
    // The thread's closure holds the state as well, which keeps it alive after a detach. The
    // eventfd has to exist before the thread starts polling it.
    state_->thread = std::thread([state = state_] { state->loop(); });
}

SerialQueue::~SerialQueue() {
    // Destroyed unlocked: a closure's captures may end a watch or a timer.
    decltype(State::timers) timers;
    decltype(State::watches) watches;
    {
        MutexLock lock(state_->mutex);
        // From here on new timers and watches are refused.
        state_->stopping = true;
        timers.swap(state_->timers);
        watches.swap(state_->watches);
    }
    timers.clear();
    watches.clear();
    // A thread cannot join itself. Detached, it returns from the current closure, finishes the
    // posted work and lets go of the state.
    if (state_->isCurrent()) {
        state_->thread.detach();
    } else {
        state_->wake();
        state_->thread.join();
    }
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return state_->isCurrent(); }

SequenceToken SerialQueue::sequence() const { return state_->sequence; }

void SerialQueue::async(std::function<void()> work) { state_->post(std::move(work)); }

// Blocks the caller until `work` has run on the queue. The closure may therefore refer to this
// function's locals and argument, which stay alive until `done` is set.
void SerialQueue::runAndWait(std::function<void()> work) {
    if (state_->isCurrent()) fail(state_->label, "sync() called from the queue's own thread would wait for itself");
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    state_->post([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

// Zero, negative and NaN delays all become zero, so the work runs in the loop's next pass over its
// timers. The deadline and id kept in the handle form the key that cancel() looks up.
SerialQueue::Timer SerialQueue::after(double seconds, std::function<void()> work) {
    // Rounded up: a deadline reached a nanosecond early would look unreached.
    const auto delay =
        std::chrono::ceil<SteadyClock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    Timer timer;
    timer.state_ = state_;
    timer.deadline_ = SteadyClock::now() + delay;
    {
        MutexLock lock(state_->mutex);
        // A stopping queue drops the work unrun and hands back an empty timer.
        if (state_->stopping) return Timer{};
        timer.id_ = state_->nextId++;
        state_->timers.emplace(State::TimerKey{timer.deadline_, timer.id_}, std::move(work));
    }
    // The loop may be asleep with a timeout computed before this timer existed.
    if (!state_->isCurrent()) state_->wake();
    return timer;
}

// Does nothing if the timer has fired or the queue's state is gone. Work that has already started
// is not waited for.
void SerialQueue::Timer::cancel() {
    if (const auto state = state_.lock()) {
        // Declared before the lock, so it is destroyed after the unlock: the work's captures may
        // call back into the queue.
        decltype(state->timers)::node_type removed; // destroyed unlocked
        MutexLock lock(state->mutex);
        removed = state->timers.extract(State::TimerKey{deadline_, id_});
    }
    state_.reset();
}

SerialQueue::Watch SerialQueue::watchReadable(int fd, std::function<void()> onReadable) {
    Watch watch;
    {
        MutexLock lock(state_->mutex);
        if (state_->stopping) return watch;
        watch.id_ = state_->nextId++;
        state_->watches.emplace(watch.id_,
                                State::WatchEntry{fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
    }
    watch.state_ = state_;
    // A poll already under way does not include the new descriptor, so the loop has to start
    // another.
    if (!state_->isCurrent()) state_->wake();
    return watch;
}

SerialQueue::Watch::Watch(Watch&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

SerialQueue::Watch& SerialQueue::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        // Ends the watch held so far, which may wait for its callback, before taking over the
        // other.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SerialQueue::Watch::~Watch() { reset(); }

// Safe to repeat: the first call drops the state, and a moved-from or refused watch has none.
void SerialQueue::Watch::reset() {
    if (!state_) return;
    state_->eraseWatch(id_);
    state_.reset();
    id_ = 0;
}

} // namespace rede
