// The invitation URL as the phone reads it from a QR code. An invitation that
// reads, written again, reads back equal.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/platform/text.hpp"

using namespace rede;

namespace {

// Any name the Mac may carry survives the writer and the reader.
void writeAnyName(std::string_view name) {
    PairingInvitation invitation;
    invitation.macKey = crypto::Bytes(32, 0xA5);
    invitation.secret = SecretBytes(crypto::Bytes(16, 0x5A));
    invitation.name = std::string(name);
    const std::string url = invitation.url();
    if (url.size() > PairingInvitation::maximumURLLength) return;
    const PairingInvitation again = PairingInvitation::fromURL(url);
    REDE_FUZZ_CHECK(again.name == text::validUTF8(invitation.name));
    REDE_FUZZ_CHECK(again.macKey == invitation.macKey && again.secret == invitation.secret);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeAnyName(fuzz::text(data, size));
    PairingInvitation invitation;
    try {
        invitation = PairingInvitation::fromURL(fuzz::text(data, size));
    } catch (const PairingFailure&) {
        return 0;
    }
    REDE_FUZZ_CHECK(invitation.macKey.size() == 32);
    REDE_FUZZ_CHECK(invitation.secret.size() == 16);
    const std::string url = invitation.url();
    const PairingInvitation again = PairingInvitation::fromURL(url);
    REDE_FUZZ_CHECK(again.macKey == invitation.macKey);
    REDE_FUZZ_CHECK(again.secret == invitation.secret);
    REDE_FUZZ_CHECK(again.name == invitation.name);
    REDE_FUZZ_CHECK(again.url() == url);
    return 0;
}
