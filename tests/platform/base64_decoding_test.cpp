#include "kit/platform/base64_decoding.hpp"

#include "kit/platform/crypto.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace rede {
namespace {

struct Decoded {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Both decoders over `text`, each into room sized as the caller sizes it.
std::pair<Decoded, Decoded> bothDecoders(const std::string& text) {
    const auto size = base64::decodedSize(text);
    Decoded fast, scalar;
    if (!size) return {fast, scalar};
    fast.bytes.resize(*size);
    scalar.bytes.resize(*size);
    fast.ok = base64::decode(text, fast.bytes.data());
    scalar.ok = base64::detail::decodeScalar(text, scalar.bytes.data());
    if (!fast.ok) fast.bytes.clear(); // what a failed decode wrote means nothing
    if (!scalar.ok) scalar.bytes.clear();
    return {fast, scalar};
}

// Lengths around the 32-character blocks, every byte value, then each text
// damaged by one character of every value at a random place: the block
// decoder must take and refuse exactly what the one-group-at-a-time decoder
// does, with the same bytes.
TEST(Base64Decoding, BlocksAgreeWithGroupsOnEveryTextAndEveryDamage) {
    std::mt19937 random(7);
    for (std::size_t length : {0, 1, 2, 3, 23, 24, 25, 35, 36, 47, 48, 49, 71, 72, 95, 96, 1000, 4099}) {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i < 256 ? i : random());
        const std::string text = crypto::base64Encode(bytes);
        SCOPED_TRACE(text.size());
        const auto [fast, scalar] = bothDecoders(text);
        ASSERT_TRUE(fast.ok);
        EXPECT_EQ(fast.bytes, bytes);
        EXPECT_EQ(fast, scalar);
        if (text.empty()) continue;
        for (int value = 0; value < 256; ++value) {
            std::string damaged = text;
            damaged[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] = static_cast<char>(value);
            const auto [f, s] = bothDecoders(damaged);
            EXPECT_EQ(f, s) << damaged;
        }
    }
}

TEST(Base64Decoding, RefusesWhatIsNotCanonical) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {"bits padding drops set", "QR=="},
        {"one bit padding drops set", "QUF="},
        {"padding inside", std::string(40, 'A') + "A=AA" + std::string(20, 'A')},
        {"URL-safe alphabet", std::string(44, 'A') + "-_AA" + std::string(20, 'A')},
        {"three padding characters", "A==="},
        {"a NUL", std::string(50, 'A') + std::string(1, '\0') + "AAAAAAAAA"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> out(text.size());
        EXPECT_FALSE(base64::decode(text, out.data()));
    }
    EXPECT_FALSE(base64::decodedSize("AAAAA"));
    EXPECT_EQ(base64::decodedSize("QUE="), 2u);
}

} // namespace
} // namespace rede
