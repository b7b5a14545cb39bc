#include "mac/peripheral/error_text.hpp"

#include "kit/link/keychain_error.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/model/protocol_error.hpp"
#include "mac/sources/adapter_error.hpp"

namespace rede {

std::string errorText(const std::exception& error) {
    if (const auto* protocol = dynamic_cast<const ProtocolError*>(&error)) return protocol->describe();
    if (const auto* pairing = dynamic_cast<const PairingFailure*>(&error)) return pairing->describe();
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&error)) return keychain->describe();
    if (const auto* adapter = dynamic_cast<const AdapterError*>(&error)) return adapter->describe();
    return error.what();
}

std::string errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorText(caught);
    } catch (...) {
    }
    return "unknown error";
}

} // namespace rede
