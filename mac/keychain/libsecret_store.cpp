/*
 * Reads, stores and removes secrets through libsecret's blocking service calls. Each operation
 * builds a Lookup from the query, obtains the service, makes one call and turns a reported GError
 * into a KeychainError. The operations share one cancellable, which is passed both to connecting
 * and to the call itself, so cancelling reaches either wait. Objects from GLib and libsecret are
 * held in unique_ptrs, so they are released when an exception leaves the function.
 */
#include "mac/keychain/libsecret_store.hpp"

#include "kit/link/keychain_error.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace rede {

namespace {

// The status of a failure libsecret did not explain.
constexpr std::int32_t unexplainedFailure = -1;

// The deleters need no null check, because unique_ptr does not call its deleter for a null
// pointer.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ServiceDeleter {
    void operator()(SecretService* service) const { g_object_unref(service); }
};

// Takes ownership of the error, which may be null. The message is built as a std::string before
// the throw unwinds and frees the GError it came from.
[[noreturn]] void fail(GError* raw) {
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (!error) throw KeychainError(unexplainedFailure);
    throw KeychainError(error->code, std::string(g_quark_to_string(error->domain)) + ": " + error->message);
}

// Schema and attributes borrow the query's strings, so the query must outlive them.
class Lookup {
public:
    // The table is created without destroy functions, so it frees neither keys nor values; they
    // belong to the literals and the query. That is also why the const_casts are needed: GLib's
    // signature takes non-const pointers.
    explicit Lookup(const SecretQuery& query) : attributes_(g_hash_table_new(g_str_hash, g_str_equal)) {
        schema_.name = query.service.c_str();
        // With no flags set, libsecret matches the schema name as well as the attributes, so
        // changing the name would hide items already stored.
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        g_hash_table_insert(attributes_.get(), const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
        g_hash_table_insert(attributes_.get(), const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    }

    const SecretSchema* schema() const { return &schema_; }
    GHashTable* attributes() const { return attributes_.get(); }

private:
    // Zero-initialised because libsecret stops reading the attribute list at the first entry with
    // a null name.
    SecretSchema schema_{};
    std::unique_ptr<GHashTable, TableDeleter> attributes_;
};

// The desktop's Secret Service over D-Bus and nothing else: libsecret's
// password calls would switch to a file of its own when the environment says
// SECRET_BACKEND=file.
std::unique_ptr<SecretService, ServiceDeleter> secretService(GCancellable* cancellable) {
    GError* error = nullptr;
    std::unique_ptr<SecretService, ServiceDeleter> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error));
    // A missing service without an error still ends in fail(), which then uses the unexplained
    // status.
    if (!service || error) fail(error);
    return service;
}

} // namespace

void LibsecretStore::CancellableDeleter::operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }

// The cancellable lives as long as the store and is not reset here, so one cancel() also ends
// later calls.
LibsecretStore::LibsecretStore() : cancellable_(g_cancellable_new()) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::cancel() { g_cancellable_cancel(cancellable_.get()); }

std::optional<crypto::Bytes> LibsecretStore::read(const SecretQuery& query) {
    Lookup lookup(query);
    GError* error = nullptr;
    // The temporary service pointer lives until the end of this full expression, so it stays valid
    // for the whole blocking call.
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_service_lookup_sync(
        secretService(cancellable_.get()).get(), lookup.schema(), lookup.attributes(), cancellable_.get(), &error));
    if (error) fail(error);
    // No value and no error means that no item matches, which is an ordinary answer and not a
    // failure. The error must therefore be checked first.
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // Copied by length, so zero bytes survive, and copied now because the data belongs to the
    // value, which is released on return.
    return crypto::Bytes(bytes, bytes + length);
}

void LibsecretStore::write(const SecretQuery& query, crypto::ByteView bytes) {
    Lookup lookup(query);
    // libsecret keeps its copy in non-pageable memory and wipes it when released.
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_value_new(
        reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()), "application/octet-stream"));
    // The label is what keyring programs display; lookups go by schema and attributes and do not
    // use it.
    const std::string label = query.service + " " + query.account;
    GError* error = nullptr;
    // An item with the same attributes in the default collection is replaced, so writing twice
    // does not leave two.
    const gboolean stored =
        secret_service_store_sync(secretService(cancellable_.get()).get(), lookup.schema(), lookup.attributes(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancellable_.get(), &error);
    if (!stored || error) fail(error);
}

void LibsecretStore::remove(const SecretQuery& query) {
    Lookup lookup(query);
    GError* error = nullptr;
    // FALSE without an error only means there was nothing to remove.
    secret_service_clear_sync(secretService(cancellable_.get()).get(), lookup.schema(), lookup.attributes(),
                              cancellable_.get(), &error);
    if (error) fail(error);
}

void LibsecretStore::disconnect() { secret_service_disconnect(); }

} // namespace rede
