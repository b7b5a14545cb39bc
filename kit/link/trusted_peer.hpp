#pragma once

#include "kit/model/json_value.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/date.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// One paired phone. The public key is its identity: at most one record per key.
struct TrustedPeer {
    crypto::Bytes publicKey;
    std::string name;
    Date pairedAt;
    // Filled only by the phone side in its own record.
    std::optional<crypto::Bytes> phonePrivateKey;

    friend bool operator==(const TrustedPeer&, const TrustedPeer&) = default;

    // Keys "publicKey", "name", "pairedAt" and, when present, "phonePrivateKey";
    // bytes as padded standard Base64, the date as seconds since 2001-01-01.
    JSONValue json() const;
    // Matches keys by name and ignores unknown ones; a missing or mistyped field,
    // or Base64 that does not decode, throws ProtocolError::malformed.
    static TrustedPeer fromJSON(const JSONValue& value);

    // The stored list: a compact JSON array of records.
    static std::string encodeList(std::span<const TrustedPeer> peers);
    // Any faulty record fails the whole list (ProtocolError::malformed).
    static std::vector<TrustedPeer> decodeList(std::string_view json);
};

} // namespace rede
