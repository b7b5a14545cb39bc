#pragma once

#include <string_view>

// Values both ends of the link must share byte for byte. Frozen: changing any of
// them breaks every paired phone.
namespace rede::protocol_constants {

// Head of the Noise prologue.
inline constexpr std::string_view prologueMagic = "RDLK";

// First four bytes of every session nonce, one per direction, so that a payload
// can never be opened by the side that sealed it.
inline constexpr std::string_view macToPhoneLabel = "M>P1";
inline constexpr std::string_view phoneToMacLabel = "P>M1";

// Domain separation of the pairing proof, the numeric-comparison commitment and
// the comparison code.
inline constexpr std::string_view pairingProofLabel = "rede-pair-proof-v1";
inline constexpr std::string_view sasCommitmentLabel = "rede-sas-commit-v1";
inline constexpr std::string_view comparisonCodeLabel = "rede-sas-v1";

static_assert(prologueMagic.size() == 4);
static_assert(macToPhoneLabel.size() == 4 && phoneToMacLabel.size() == 4);
static_assert(macToPhoneLabel != phoneToMacLabel);
static_assert(pairingProofLabel.size() == 18);
static_assert(sasCommitmentLabel.size() == 18);
static_assert(comparisonCodeLabel.size() == 11);

consteval bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}
static_assert(isASCII(prologueMagic) && isASCII(macToPhoneLabel) && isASCII(phoneToMacLabel));
static_assert(isASCII(pairingProofLabel) && isASCII(sasCommitmentLabel) && isASCII(comparisonCodeLabel));

} // namespace rede::protocol_constants
