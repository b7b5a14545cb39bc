#pragma once

#include "kit/link/noise_keys.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/diagnostics.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// Shared pieces of the fuzz targets: fixed keys, a repeatable random source and
// the check that turns a broken invariant into a crash libFuzzer keeps.
namespace rede::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}
#define REDE_FUZZ_CHECK(condition) ((condition) ? (void)0 : ::rede::fuzz::fail(#condition, __FILE__, __LINE__))

// The same bytes on every run, so a crash reproduces from its input alone.
class CountingRandom final : public crypto::Random {
public:
    explicit CountingRandom(std::uint8_t start = 1) : next_(start) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = next_++;
    }

private:
    std::uint8_t next_;
};

inline crypto::Key32 filledKey(std::uint8_t value) {
    crypto::Key32 key{};
    key.fill(value);
    return key;
}

// The two identities every link target uses; the seed generator uses the same.
inline const crypto::Curve25519PrivateKey& macIdentity() {
    static const crypto::Curve25519PrivateKey key{crypto::SecretKey(filledKey(0x4D))};
    return key;
}
inline const crypto::Curve25519PrivateKey& phoneIdentity() {
    static const crypto::Curve25519PrivateKey key{crypto::SecretKey(filledKey(0x50))};
    return key;
}
inline const crypto::Curve25519PrivateKey& phoneEphemeral() {
    static const crypto::Curve25519PrivateKey key{crypto::SecretKey(filledKey(0x45))};
    return key;
}
inline const crypto::Curve25519PrivateKey& macEphemeral() {
    static const crypto::Curve25519PrivateKey key{crypto::SecretKey(filledKey(0x65))};
    return key;
}

// Session keys of a handshake both ends completed.
inline NoiseKeys sessionKeys() {
    return NoiseKeys{crypto::SecretKey(filledKey(0x11)), crypto::SecretKey(filledKey(0x22)), filledKey(0x33)};
}

class SilentDiagnostics final : public Diagnostics {
public:
    bool shows(DiagnosticCategory, Severity) const override { return false; }
    void write(DiagnosticCategory, Severity, std::string_view) override {}
};

} // namespace rede::fuzz
