#pragma once

#include "kit/link/secret_store.hpp"

#include <memory>

typedef struct _GCancellable GCancellable;

namespace rede {

// The desktop's Secret Service (gnome-keyring, KWallet, …) over D-Bus,
// through libsecret. Items go to the default collection under a schema named
// after the service, with the attributes "service" and "account". There is
// deliberately no fallback, not even libsecret's own file store: without a
// reachable, unlocked Secret Service every call throws KeychainError.
// Safe to call from any one thread at a time; cancel() from any thread.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore();
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    std::optional<crypto::Bytes> read(const SecretQuery& query) override;
    void write(const SecretQuery& query, crypto::ByteView value) override;
    void remove(const SecretQuery& query) override;

    // Ends a call still waiting (on the bus or on an unlock prompt) with a
    // KeychainError, and fails every later call at once.
    void cancel();

    // Drops libsecret's cached connection, so the next call connects afresh
    // (to the bus named by the environment at that time).
    static void disconnect();

private:
    struct CancellableDeleter {
        void operator()(GCancellable* cancellable) const;
    };
    std::unique_ptr<GCancellable, CancellableDeleter> cancellable_;
};

} // namespace rede
