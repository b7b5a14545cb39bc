/*
 * Writes a pairing invitation as a link and reads one back strictly. Reading goes from parseURL,
 * which checks every character and escape and cuts the text into scheme, host and query, to
 * queryItems, which splits and decodes the query, and then to fromURL, which picks out the fields
 * by name. Decoding comes after splitting throughout, so an escaped delimiter stays data. Any
 * fault throws, so no partly filled invitation is returned.
 */
#include "kit/link/pairing_invitation.hpp"

#include "kit/link/pairing_failure.hpp"
#include "kit/platform/text.hpp"

namespace rede {

namespace {

constexpr std::string_view scheme = "rede";
constexpr std::string_view host = "pair";
constexpr std::string_view fallbackName = "Mac";

[[noreturn]] void malformed() { throw PairingFailure(PairingFailure::malformed); }

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Returns -1 for anything but a hex digit, which parseURL uses as its test for a broken escape.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Characters a URI may hold literally; brackets only around an IP literal host.
bool isURIChar(char c, bool inAuthority) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case ':':
    case '/':
    case '?':
    case '#':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
        return true;
    case '[':
    case ']':
        return inAuthority;
    default:
        return false;
    }
}

void appendPercentEncoded(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : value) {
        if (isUnreserved(c)) {
            out.push_back(c);
        } else {
            // char may be signed, and a negative value shifted right would index before the table.
            // The bytes C3 A9 become %C3%A9.
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
}

// Escapes were checked when the text was scanned; the result must be UTF-8.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Reading two characters ahead stays in range because parseURL found two hex digits
            // after every %, and none of the delimiters the text is split on is a hex digit, so no
            // escape is cut apart. %2B gives 2 * 16 + 11 = 43, a plus.
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Can only be checked after decoding, since escapes such as %FF are plain ASCII until then.
    if (!text::isValidUTF8(out)) malformed();
    return out;
}

// scheme and query are views into the parsed text, which must outlive them; host is a string of
// its own because it is decoded.
struct URLParts {
    std::string_view scheme;
    std::string host;
    std::optional<std::string_view> query;
};

// Splits a URI (RFC 3986) with an authority into the parts the reader needs.
URLParts parseURL(std::string_view text) {
    if (text.size() > PairingInvitation::maximumURLLength) malformed();

    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) malformed();
    for (char c : text.substr(0, colon))
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') malformed();
    URLParts parts;
    parts.scheme = text.substr(0, colon);

    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) malformed(); // no authority, so no host
    rest.remove_prefix(2);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view afterAuthority = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);

    // Every character is checked, and every escape is complete, before any decoding.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // The authority starts at index 0 of rest, so the index alone tells whether brackets are
        // allowed here.
        if (!isURIChar(c, i < authority.size())) malformed();
        if (c == '%' && (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0)) malformed();
    }

    std::string_view hostAndPort = authority;
    // User info ends at the last @ and is dropped, so it takes no part in the host comparison.
    if (const std::size_t at = hostAndPort.rfind('@'); at != std::string_view::npos) hostAndPort.remove_prefix(at + 1);
    std::string_view hostText = hostAndPort;
    std::string_view port;
    // An IP literal contains colons of its own, so the port is looked for only after the closing
    // bracket: [::1]:80 gives host [::1] and port 80.
    if (hostAndPort.starts_with('[')) {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) malformed();
        hostText = hostAndPort.substr(0, close + 1);
        const std::string_view tail = hostAndPort.substr(close + 1);
        if (!tail.empty() && !tail.starts_with(':')) malformed();
        if (!tail.empty()) port = tail.substr(1);
    } else if (const std::size_t portColon = hostAndPort.find(':'); portColon != std::string_view::npos) {
        // Splits at the first colon; a second one lands in the port and fails the digit check
        // below. An empty port passes.
        hostText = hostAndPort.substr(0, portColon);
        port = hostAndPort.substr(portColon + 1);
    }
    for (char c : port)
        if (!isDigit(c)) malformed();
    // The character check allows brackets anywhere in the authority, so a host such as pa[ir] has
    // to be refused here.
    if (hostText.find_first_of("[]") != std::string_view::npos && !hostAndPort.starts_with('[')) malformed();
    parts.host = percentDecoded(hostText);

    const std::size_t hash = afterAuthority.find('#');
    if (hash != std::string_view::npos && afterAuthority.find('#', hash + 1) != std::string_view::npos) malformed();
    // The fragment is cut off before the search for the query, because a ? after the # belongs to
    // the fragment.
    const std::string_view beforeFragment = afterAuthority.substr(0, hash);
    // Without a ? the query stays absent; a bare ? gives a query that is present but empty.
    if (const std::size_t question = beforeFragment.find('?'); question != std::string_view::npos)
        parts.query = beforeFragment.substr(question + 1);
    return parts;
}

// Splits at & and = before decoding, so n=a%26b is one item with the value "a&b". A present but
// empty query gives one item with an empty name and no value, as does a trailing &.
std::vector<PairingInvitation::QueryItem> queryItems(std::optional<std::string_view> query) {
    std::vector<PairingInvitation::QueryItem> items;
    if (!query) return items;
    std::string_view rest = *query;
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t equals = item.find('=');
        // Only the first = separates name and value, so a=b=c has the value "b=c". An item with no
        // = differs from one with an empty value.
        if (equals == std::string_view::npos)
            items.push_back({percentDecoded(item), std::nullopt});
        else
            items.push_back({percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

} // namespace

std::string PairingInvitation::url() const {
    std::string text;
    text.reserve(80 + name.size() * 3);
    text.append(scheme).append("://").append(host).append("?v=1&pk=");
    text.append(crypto::base64URLEncode(macKey));
    text.append("&s=");
    text.append(crypto::base64URLEncode(secret.view()));
    text.append("&n=");
    // A host name need not be UTF-8, and the reader refuses what is not.
    appendPercentEncoded(text, ::rede::text::validUTF8(name));
    return text;
}

PairingInvitation PairingInvitation::fromURL(std::string_view text) {
    const URLParts parts = parseURL(text);
    if (parts.scheme != scheme || parts.host != host) malformed();
    const std::vector<QueryItem> items = queryItems(parts.query);

    // Checked before the other fields, so a link of another version is reported as such even when
    // its remaining items differ. A missing value also compares unequal to "1".
    if (queryValue("v", items) != "1") throw PairingFailure(PairingFailure::version);
    // Unpadded base64 carries 6 bits per character: 32 bytes are 256 bits and need 43 characters,
    // 16 bytes are 128 bits and need 22.
    crypto::Bytes macKey = base64URLBytes("pk", 43, items);
    SecretBytes secret(base64URLBytes("s", 22, items));
    if (macKey.size() != 32 || secret.size() != 16) malformed();

    PairingInvitation invitation;
    invitation.macKey = std::move(macKey);
    invitation.secret = std::move(secret);
    // The fallback covers a missing, repeated or valueless n; an empty value, as in n=, is kept as
    // an empty name.
    invitation.name = queryValue("n", items).value_or(std::string(fallbackName));
    return invitation;
}

std::optional<std::string> PairingInvitation::queryValue(std::string_view name, std::span<const QueryItem> items) {
    const QueryItem* match = nullptr;
    for (const QueryItem& item : items) {
        if (item.name != name) continue;
        // A repeated name counts as no value at all, so the result never depends on which copy a
        // reader prefers.
        if (match) return std::nullopt;
        match = &item;
    }
    return match ? match->value : std::nullopt;
}

crypto::Bytes PairingInvitation::base64URLBytes(std::string_view name, std::size_t length,
                                                std::span<const QueryItem> items) {
    std::optional<std::string> value = queryValue(name, items);
    if (!value || value->size() != length) malformed();
    // Maps the URL alphabet to the standard one for base64Decode. A + or / or = in the input is
    // itself refused.
    for (char& c : *value) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!isAlpha(c) && !isDigit(c))
            malformed();
    }
    // Pads to a multiple of four: 43 characters get one =, 22 get two. The outer modulo turns 4
    // into 0 when the length already fits.
    value->append((4 - value->size() % 4) % 4, '=');
    std::optional<crypto::Bytes> bytes = crypto::base64Decode(*value);
    // This text can be the secret in encoded form, so it is wiped before the check below can
    // throw.
    crypto::wipe({reinterpret_cast<std::uint8_t*>(value->data()), value->size()});
    if (!bytes) malformed();
    return std::move(*bytes);
}

} // namespace rede
