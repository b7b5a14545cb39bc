/*
 * Keeps secrets in a map under the pair of service and account, with public counters and failure
 * switches that a test reads and sets directly.
 */
#pragma once

#include "kit/link/keychain_error.hpp"
#include "kit/link/secret_store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace rede::test {

// SecretStore held in memory. A status set in failRead/failWrite/failRemove
// makes that operation throw KeychainError with it until cleared.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<crypto::Bytes> read(const SecretQuery& query) override {
        // Counted before the failure check, so an attempt that throws is counted too; write() does
        // the same.
        ++reads;
        if (failRead) throw KeychainError(*failRead);
        auto found = items.find(key(query));
        if (found == items.end()) return std::nullopt;
        return found->second;
    }

    void write(const SecretQuery& query, crypto::ByteView value) override {
        ++writes;
        if (failWrite) throw KeychainError(*failWrite);
        // Replaces an earlier value for the same service and account; a refused write leaves it as
        // it was.
        items[key(query)] = crypto::Bytes(value.begin(), value.end());
    }

    void remove(const SecretQuery& query) override {
        if (failRemove) throw KeychainError(*failRemove);
        // Removing an absent secret does nothing, and removals are not counted.
        items.erase(key(query));
    }

    static std::pair<std::string, std::string> key(const SecretQuery& query) { return {query.service, query.account}; }

    std::map<std::pair<std::string, std::string>, crypto::Bytes> items;
    std::optional<std::int32_t> failRead;
    std::optional<std::int32_t> failWrite;
    std::optional<std::int32_t> failRemove;
    int reads = 0;
    int writes = 0;
};

} // namespace rede::test
