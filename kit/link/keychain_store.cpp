/*
 * Keeps the Mac's static key and the trusted peer list as two items of a secret store. The typed
 * methods go through read and write, which turn an account name into a query for this service.
 */
#include "kit/link/keychain_store.hpp"

namespace rede {

namespace {

// Wipes a secret read from the store however the caller leaves.
class WipeOnExit {
public:
    explicit WipeOnExit(crypto::Bytes& bytes) : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { crypto::wipe(bytes_); }

private:
    crypto::Bytes& bytes_;
};

} // namespace

std::optional<crypto::Bytes> KeychainStore::read(std::string_view account) const {
    return store_->read(query(account));
}

void KeychainStore::write(crypto::ByteView value, std::string_view account) const {
    store_->write(query(account), value);
}

void KeychainStore::remove(std::string_view account) const { store_->remove(query(account)); }

crypto::Curve25519PrivateKey KeychainStore::identity() const {
    if (std::optional<crypto::Bytes> stored = read(identityAccount)) {
        // Declared after stored, so it is destroyed first and wipes the bytes even when fromRaw
        // throws.
        WipeOnExit wipe(*stored);
        return crypto::Curve25519PrivateKey::fromRaw(*stored);
    }
    // Reached only when no item exists; a stored value that does not parse throws above and is not
    // replaced by a new key.
    crypto::Curve25519PrivateKey key = crypto::Curve25519PrivateKey::generate(*random_);
    write(key.rawRepresentation().view(), identityAccount);
    return key;
}

std::vector<TrustedPeer> KeychainStore::peers() const {
    std::optional<crypto::Bytes> stored = read(peersAccount);
    if (!stored) return {};
    return TrustedPeer::decodeList(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
}

// The whole span becomes one item, so a peer left out of it is missing from the written list.
void KeychainStore::savePeers(std::span<const TrustedPeer> peers) const {
    const std::string json = TrustedPeer::encodeList(peers);
    write(crypto::bytesOf(json), peersAccount);
}

} // namespace rede
