#pragma once

#include "kit/platform/crypto.hpp"

#include <optional>
#include <string>

namespace rede {

// Names one stored secret.
struct SecretQuery {
    std::string service;
    std::string account;

    friend bool operator==(const SecretQuery&, const SecretQuery&) = default;
};

// Persistent storage of small secrets keyed by (service, account). Every
// operation throws KeychainError when the store itself fails.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // std::nullopt when no such item exists, which is not a failure.
    virtual std::optional<crypto::Bytes> read(const SecretQuery& query) = 0;
    // Creates the item or replaces its value.
    virtual void write(const SecretQuery& query, crypto::ByteView value) = 0;
    // Removing a missing item is fine.
    virtual void remove(const SecretQuery& query) = 0;
};

} // namespace rede
