#pragma once

#include "kit/link/secret_store.hpp"
#include "kit/link/trusted_peer.hpp"
#include "kit/platform/crypto.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The link's items in the secret store: the Mac's static key ("identity")
// and the trusted phones ("peers"), all under one service. Holds no state of
// its own; the secret store and the random source must outlive it.
class KeychainStore {
public:
    static constexpr std::string_view identityAccount = "identity";
    static constexpr std::string_view peersAccount = "peers";

    KeychainStore(std::string service, SecretStore& store, crypto::Random& random)
        : service_(std::move(service)), store_(&store), random_(&random) {}

    const std::string& service() const { return service_; }
    SecretQuery query(std::string_view account) const { return {service_, std::string(account)}; }

    // Raw items; KeychainError when the store fails.
    std::optional<crypto::Bytes> read(std::string_view account) const;
    void write(crypto::ByteView value, std::string_view account) const;
    void remove(std::string_view account) const;

    // The Mac's static key, made and stored on first use. A stored value that
    // is no raw key throws crypto::InvalidKeyError; if storing a new key fails
    // the error is thrown and that key is never used.
    crypto::Curve25519PrivateKey identity() const;
    // Empty when nothing was ever saved; a faulty stored list throws.
    std::vector<TrustedPeer> peers() const;
    void savePeers(std::span<const TrustedPeer> peers) const;

private:
    std::string service_;
    SecretStore* store_;
    crypto::Random* random_;
};

} // namespace rede
