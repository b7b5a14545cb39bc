#pragma once

#include "kit/link/secret_bytes.hpp"
#include "kit/platform/crypto.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// What the Mac's QR code carries: rede://pair?v=1&pk=…&s=…&n=…
struct PairingInvitation {
    // A query item as the URL reader gives it: percent-decoded, value absent
    // when the item has no "=".
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;

        friend bool operator==(const QueryItem&, const QueryItem&) = default;
    };

    // Far more than a QR code holds; longer text is refused unread.
    static constexpr std::size_t maximumURLLength = 4096;

    crypto::Bytes macKey; // 32 bytes
    SecretBytes secret;   // 16 bytes
    std::string name;

    // Every byte outside A–Z a–z 0–9 "-._~" of the name is percent-encoded,
    // so "+" is %2B and any standard query parser gives the name back.
    std::string url() const;

    // PairingFailure::version when "v" is missing, repeated or not "1";
    // PairingFailure::malformed for every other fault. Scheme and host are
    // compared case-sensitively; "+" in a value is a plus, never a space.
    static PairingInvitation fromURL(std::string_view text);

    // The value of the one item with this name; none when it is missing,
    // repeated or has no value.
    static std::optional<std::string> queryValue(std::string_view name, std::span<const QueryItem> items);
    // An unpadded base64url value of exactly `length` characters, decoded;
    // PairingFailure::malformed otherwise.
    static crypto::Bytes base64URLBytes(std::string_view name, std::size_t length, std::span<const QueryItem> items);
};

} // namespace rede
