#pragma once

#include "kit/platform/crypto.hpp"

#include <utility>

namespace rede {

// Secret bytes of any length (an invitation secret, a proof key), wiped
// whenever they are dropped or replaced. Equality is constant-time.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(crypto::ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // Takes over the buffer itself, so no unwiped copy is left behind.
    explicit SecretBytes(crypto::Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}

    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            clear();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_.swap(other.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    void clear() noexcept {
        crypto::wipe(bytes_);
        bytes_.clear();
    }

    crypto::ByteView view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
        return crypto::constantTimeEqual(a.bytes_, b.bytes_);
    }

private:
    crypto::Bytes bytes_;
};

} // namespace rede
