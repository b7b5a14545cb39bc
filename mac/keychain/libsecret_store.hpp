#pragma once

#include "kit/link/secret_store.hpp"

namespace rede {

// The desktop's Secret Service (gnome-keyring, KWallet, …) over D-Bus,
// through libsecret. Items go to the default collection under a schema named
// after the service, with the attributes "service" and "account". There is
// deliberately no fallback, not even libsecret's own file store: without a
// reachable, unlocked Secret Service every call throws KeychainError.
class LibsecretStore final : public SecretStore {
public:
    std::optional<crypto::Bytes> read(const SecretQuery& query) override;
    void write(const SecretQuery& query, crypto::ByteView value) override;
    void remove(const SecretQuery& query) override;

    // Drops libsecret's cached connection, so the next call connects afresh
    // (to the bus named by the environment at that time).
    static void disconnect();
};

} // namespace rede
