#pragma once

#include <memory>

namespace rede {

template <typename T>
class WeakPtrFactory;

// A reference to an object that may be gone by the time it is used: get()
// gives the object, or nullptr once it was destroyed or its factory
// invalidated. Single-threaded: make, copy and use it on the owner's thread.
template <typename T>
class WeakPtr {
public:
    WeakPtr() = default;

    T* get() const { return alive_.expired() ? nullptr : object_; }
    explicit operator bool() const { return get() != nullptr; }

private:
    friend class WeakPtrFactory<T>;
    WeakPtr(std::weak_ptr<const bool> alive, T* object) : alive_(std::move(alive)), object_(object) {}

    std::weak_ptr<const bool> alive_;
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
    void invalidate() { alive_ = std::make_shared<const bool>(true); }

private:
    T* owner_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace rede
