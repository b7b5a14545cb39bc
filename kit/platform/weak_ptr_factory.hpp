#pragma once

#include "kit/platform/sequence_checker.hpp"

#include <memory>

namespace rede {

template <typename T>
class WeakPtrFactory;

namespace detail {

// Alive while the references handed out find their object; the sequence
// they are used on binds at the first use.
struct WeakReferenceFlag {
    SequenceChecker sequence;
};

} // namespace detail

// A reference to an object that may be gone by the time it is used: get()
// gives the object, or nullptr once it was destroyed or its factory
// invalidated. Make and copy it anywhere; use it, and invalidate its
// factory, on one sequence: the one of its first use, which checked builds
// assert.
template <typename T>
class WeakPtr {
public:
    WeakPtr() = default;

    T* get() const {
#ifdef REDE_SEQUENCE_CHECKED
        const auto flag = alive_.lock();
        if (!flag) return nullptr;
        REDE_ASSERT_ON_SEQUENCE(flag->sequence);
        return object_;
#else
        return alive_.expired() ? nullptr : object_;
#endif
    }
    explicit operator bool() const { return get() != nullptr; }

private:
    friend class WeakPtrFactory<T>;
    WeakPtr(std::weak_ptr<const detail::WeakReferenceFlag> alive, T* object)
        : alive_(std::move(alive)), object_(object) {}

    std::weak_ptr<const detail::WeakReferenceFlag> alive_;
    T* object_ = nullptr;
};

// Hands out weak references to its owner for callbacks that may outlive it
// (a timer's, a source's, a queued closure). Make it the owner's last member,
// so that it goes before anything a late callback could reach.
template <typename T>
class WeakPtrFactory {
public:
    explicit WeakPtrFactory(T* owner) : owner_(owner) {}
    WeakPtrFactory(const WeakPtrFactory&) = delete;
    WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

    WeakPtr<T> weak() const { return WeakPtr<T>(alive_, owner_); }
    // Every reference handed out so far finds nothing from here on.
    void invalidate() {
        REDE_ASSERT_ON_SEQUENCE(alive_->sequence);
        alive_ = std::make_shared<detail::WeakReferenceFlag>();
    }

private:
    T* owner_;
    std::shared_ptr<detail::WeakReferenceFlag> alive_ = std::make_shared<detail::WeakReferenceFlag>();
};

} // namespace rede
