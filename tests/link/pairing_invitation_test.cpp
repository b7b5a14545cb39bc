#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/platform/text.hpp"
#include "support/crypto_hex.hpp"
#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rede {
namespace {

using test::hexString;

// The seed alone fixes key and secret, so a failure repeats: with seed 1 the key starts 37, 48,
// 59, and sums above 255 wrap in the cast. The lengths of 32 and 16 bytes give the 43 and 22
// characters of unpadded base64url that the tests below count on.
PairingInvitation invitation(std::string name, std::uint8_t seed = 1) {
    PairingInvitation result;
    for (int i = 0; i < 32; ++i) result.macKey.push_back(static_cast<std::uint8_t>(seed * 37 + i * 11));
    crypto::Bytes secret;
    // 0xFB/0xFF bytes make "-" and "_" appear in base64url.
    for (int i = 0; i < 16; ++i) secret.push_back(static_cast<std::uint8_t>(i % 2 ? 0xFF : 0xFB - seed - i));
    result.secret = SecretBytes(std::move(secret));
    result.name = std::move(name);
    return result;
}

// Apart from the plain "Mac", these names hold what a URL writer can get wrong: separators,
// control characters, multi-byte UTF-8 or nothing at all. The percent sign in "%2B already" must
// itself be escaped, or the name would read back as "+ already".
const std::vector<std::string>& awkwardNames() {
    static const std::vector<std::string> names = {
        "Mac",
        "",
        "Ann's MacBook Pro",
        "\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84 Mac",
        "a&b=c",
        "1+1 #2",
        "100% / ? : @ ; , ~ *",
        "tab\there\nnewline",
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
        "%2B already",
    };
    return names;
}

TEST(PairingInvitation, WrittenURLsReadBackHereAndInPython) {
    std::ostringstream urls;
    std::vector<PairingInvitation> written;
    std::uint8_t seed = 1;
    for (const std::string& name : awkwardNames()) {
        // A new seed for each name gives each URL its own key and secret, so results in the wrong
        // order cannot match.
        written.push_back(invitation(name, seed++));
        const std::string url = written.back().url();
        // A raw + means a space to Python's parse_qsl but a plus to fromURL, and a raw # would cut
        // off the rest as a fragment, so both have to be escaped.
        EXPECT_EQ(url.find_first_of(" +#"), std::string::npos) << url;
        urls << url << '\n';

        const PairingInvitation read = PairingInvitation::fromURL(url);
        EXPECT_EQ(read.macKey, written.back().macKey);
        EXPECT_TRUE(read.secret == written.back().secret);
        EXPECT_EQ(read.name, name);
    }

    // keep_blank_values keeps the empty name in the list. The assert on the keys also pins the
    // written order v, pk, s, n, which ReaderTable relies on when it cuts a URL apart by position.
    const std::string output = test::oracle::runPython(R"(
import base64, sys, urllib.parse
for url in sys.stdin.read().split('\n'):
    if not url: continue
    parts = urllib.parse.urlsplit(url)
    assert parts.scheme == 'rede' and parts.netloc == 'pair' and parts.path == '', url
    items = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
    assert [k for k, _ in items] == ['v', 'pk', 's', 'n'], items
    q = dict(items)
    assert q['v'] == '1'
    assert len(q['pk']) == 43 and len(q['s']) == 22
    pk = base64.urlsafe_b64decode(q['pk'] + '=')
    s = base64.urlsafe_b64decode(q['s'] + '==')
    print(pk.hex(), s.hex(), q['n'].encode('utf-8').hex() or '-')
)",
                                                       urls.str());
    std::istringstream lines(output);
    for (const PairingInvitation& w : written) {
        std::string pk, s, name;
        ASSERT_TRUE(lines >> pk >> s >> name);
        EXPECT_EQ(pk, hexString(w.macKey));
        EXPECT_EQ(s, hexString(w.secret.view()));
        // The script prints - for an empty name because >> skips blanks and would otherwise take
        // the next line's key as the name. Hex never contains a -, so the mark is unambiguous.
        EXPECT_EQ(name == "-" ? "" : name, hexString(crypto::bytesOf(w.name)));
    }
}

TEST(PairingInvitation, NameThatIsNotUTF8IsWrittenRepaired) {
    // In turn: a stray byte, a lead byte without its continuation, a sequence cut short, and an
    // encoded surrogate.
    for (const std::string name : {"Mac\xFF", "\xC3(", "\xE5\xBC", "ok\xED\xA0\x80"}) {
        const PairingInvitation read = PairingInvitation::fromURL(invitation(name).url());
        EXPECT_EQ(read.name, text::validUTF8(name));
        // EF BF BD is U+FFFD, the replacement character. Without this check, a validUTF8 that
        // changed nothing could still satisfy the line above.
        EXPECT_NE(read.name.find("\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(PairingInvitation, ReaderTable) {
    const std::string written = invitation("x").url();
    const std::string query = written.substr(written.find('?') + 1);
    // The query reads v=1&pk=...&s=...&n=x. The key item starts at 4 and takes 3 + 43 = 46
    // characters, the & is at 50, and the secret item starts at 51 with 2 + 22 = 24.
    const std::string v = "v=1", key = query.substr(4, 46), secret = query.substr(51, 24);
    ASSERT_EQ(key.substr(0, 3), "pk=");
    ASSERT_EQ(secret.substr(0, 2), "s=");
    const std::string base = "rede://pair?" + v + "&" + key + "&" + secret;

    struct Case {
        std::string label, url;
        std::optional<std::string> name;             // expected name when read
        std::optional<PairingFailure::Code> failure; // else the expected failure
    };
    using enum PairingFailureCode;
    // base is 87 characters and "&n=" adds 3, so 4006 letters make a URL of exactly 4096, the
    // longest one accepted.
    const std::string longName(4096 - base.size() - 3, 'n');
    // A missing, doubled or valueless n falls back to "Mac", while "n=" is a real empty name. A
    // bad v is reported ahead of a bad key. The "pk with plus" row still decodes to 43 characters,
    // 42 plus the +, so only the alphabet can refuse it.
    const std::vector<Case> cases = {
        {"no n", base, "Mac", {}},
        {"n twice", base + "&n=a&n=b", "Mac", {}},
        {"empty n", base + "&n=", "", {}},
        {"n without a value", base + "&n", "Mac", {}},
        {"plus is a plus", base + "&n=a+b", "a+b", {}},
        {"escaped plus", base + "&n=a%2Bb%20c", "a+b c", {}},
        {"any order, extra items", "rede://pair?n=Z&x=1&" + secret + "&" + key + "&y&" + v, "Z", {}},
        {"fragment ignored", base + "&n=F#frag", "F", {}},
        {"4096 characters", base + "&n=" + longName, longName, {}},
        {"4097 characters", base + "&n=" + longName + "n", {}, malformed},
        {"v missing", "rede://pair?" + key + "&" + secret, {}, version},
        {"v missing before a bad key", "rede://pair?pk=bad", {}, version},
        {"v twice", base + "&v=1", {}, version},
        {"v 2", "rede://pair?v=2&" + key + "&" + secret, {}, version},
        {"v 01", "rede://pair?v=01&" + key + "&" + secret, {}, version},
        {"pk twice", base + "&" + key, {}, malformed},
        {"pk padded", "rede://pair?v=1&" + key + "%3D&" + secret, {}, malformed},
        {"pk with plus", "rede://pair?v=1&" + key.substr(0, 45) + "%2B&" + secret, {}, malformed},
        {"pk with slash", "rede://pair?v=1&" + key.substr(0, 45) + "/&" + secret, {}, malformed},
        {"s of 21", "rede://pair?v=1&" + key + "&" + secret.substr(0, 23), {}, malformed},
        {"s of 23", "rede://pair?v=1&" + key + "&" + secret + "A", {}, malformed},
        {"s missing", "rede://pair?v=1&" + key, {}, malformed},
        {"scheme case", "Rede://pair?" + query, {}, malformed},
        {"other scheme", "http://pair?" + query, {}, malformed},
        {"host case", "rede://Pair?" + query, {}, malformed},
        {"other host", "rede://pairs?" + query, {}, malformed},
        {"no host", "rede:pair?" + query, {}, malformed},
        {"no scheme", "//pair?" + query, {}, malformed},
        {"raw space", base + "&n=a b", {}, malformed},
        {"raw non-ASCII", base + "&n=\xC3\xA9", {}, malformed},
        {"bad escape", base + "&n=%G1", {}, malformed},
        {"cut escape", base + "&n=%4", {}, malformed},
        {"escape of invalid UTF-8", base + "&n=%FF", {}, malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const PairingInvitation read = PairingInvitation::fromURL(c.url);
            // Without the continue, c.name.value() would throw bad_optional_access on these rows,
            // which the catch below does not handle, and the rest of the table would be skipped.
            if (c.failure) {
                ADD_FAILURE() << "read " << c.url;
                continue;
            }
            EXPECT_EQ(read.name, c.name.value());
            EXPECT_EQ(read.macKey.size(), 32u);
            EXPECT_EQ(read.secret.size(), 16u);
        } catch (const PairingFailure& failure) {
            if (!c.failure)
                ADD_FAILURE() << "failed with " << failure.describe();
            else
                EXPECT_EQ(failure.code(), *c.failure);
        }
    }
}

TEST(PairingInvitation, QueryValueNeedsExactlyOneItem) {
    using Item = PairingInvitation::QueryItem;
    // Absent, doubled and valueless items all give nullopt, so a caller cannot tell them apart.
    // Names are compared with case, which keeps "a" and "A" from counting as duplicates.
    const std::vector<Item> items = {{"a", "1"}, {"b", std::nullopt}, {"c", "x"}, {"c", "y"}, {"A", "2"}};
    EXPECT_EQ(PairingInvitation::queryValue("a", items), "1");
    EXPECT_EQ(PairingInvitation::queryValue("A", items), "2");
    EXPECT_EQ(PairingInvitation::queryValue("b", items), std::nullopt);
    EXPECT_EQ(PairingInvitation::queryValue("c", items), std::nullopt);
    EXPECT_EQ(PairingInvitation::queryValue("d", items), std::nullopt);
}

} // namespace
} // namespace rede
