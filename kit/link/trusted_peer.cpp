#include "kit/link/trusted_peer.hpp"

#include "kit/model/protocol_error.hpp"

namespace rede {

namespace {

[[noreturn]] void malformed() { throw ProtocolError(ProtocolError::malformed); }

const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

const std::string& requiredString(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = member(object, key);
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text) malformed();
    return *text;
}

crypto::Bytes decodedBytes(const std::string& base64) {
    auto bytes = crypto::base64Decode(base64);
    if (!bytes) malformed();
    return std::move(*bytes);
}

} // namespace

JSONValue TrustedPeer::json() const {
    JSONValue::Object object;
    object.emplace("publicKey", crypto::base64Encode(publicKey));
    object.emplace("name", name);
    object.emplace("pairedAt", pairedAt.sinceReference);
    if (phonePrivateKey) object.emplace("phonePrivateKey", crypto::base64Encode(*phonePrivateKey));
    return JSONValue(std::move(object));
}

TrustedPeer TrustedPeer::fromJSON(const JSONValue& value) {
    const JSONValue::Object* object = value.objectValue();
    if (!object) malformed();

    TrustedPeer peer;
    peer.publicKey = decodedBytes(requiredString(*object, "publicKey"));
    peer.name = requiredString(*object, "name");
    const JSONValue* pairedAt = member(*object, "pairedAt");
    std::optional<double> seconds = pairedAt ? pairedAt->numberValue() : std::nullopt;
    if (!seconds) malformed();
    peer.pairedAt = Date{*seconds};
    // An explicit null reads like an absent key.
    if (const JSONValue* key = member(*object, "phonePrivateKey"); key && !key->isNull()) {
        const std::string* text = key->stringValue();
        if (!text) malformed();
        peer.phonePrivateKey = decodedBytes(*text);
    }
    return peer;
}

std::string TrustedPeer::encodeList(std::span<const TrustedPeer> peers) {
    JSONValue::Array array;
    array.reserve(peers.size());
    for (const TrustedPeer& peer : peers) array.push_back(peer.json());
    return JSONValue(std::move(array)).serialized();
}

std::vector<TrustedPeer> TrustedPeer::decodeList(std::string_view json) {
    JSONValue root = JSONValue::parse(json);
    const JSONValue::Array* array = root.arrayValue();
    if (!array) malformed();
    std::vector<TrustedPeer> peers;
    peers.reserve(array->size());
    for (const JSONValue& element : *array) peers.push_back(fromJSON(element));
    return peers;
}

} // namespace rede
