/*
 * Turns paired-phone records into JSON and back, singly or as the stored list. Encoding builds one
 * object per peer and serializes the array; decoding parses the text and rebuilds each record
 * through the same field checks. Key bytes pass through Base64 both ways, and a fault on reading
 * leaves by exception, so a caller gets no partial list.
 */
#include "kit/link/trusted_peer.hpp"

#include "kit/model/json_fields.hpp"

namespace rede {

namespace {

using JSONFields::malformed;

crypto::Bytes decodedBytes(std::string_view base64) {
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
    // An unset key is left out rather than written as null, which lets `fromJSON` take absence as
    // unset.
    if (phonePrivateKey) object.emplace("phonePrivateKey", crypto::base64Encode(*phonePrivateKey));
    return JSONValue(std::move(object));
}

TrustedPeer TrustedPeer::fromJSON(const JSONValue& value) {
    const JSONValue::Object& object = JSONFields::object(value);
    TrustedPeer peer;
    peer.publicKey = decodedBytes(JSONFields::text(JSONFields::require(object, "publicKey")));
    peer.name = JSONFields::text(JSONFields::require(object, "name"));
    peer.pairedAt = Date{JSONFields::number(JSONFields::require(object, "pairedAt"))};
    // Optional only by absence: once the key is there, it must be text holding valid Base64.
    if (const JSONValue* key = JSONFields::find(object, "phonePrivateKey")) {
        peer.phonePrivateKey = decodedBytes(JSONFields::text(*key));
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
    const JSONValue root = JSONValue::parse(json);
    const JSONValue::Array& array = JSONFields::array(root);
    std::vector<TrustedPeer> peers;
    peers.reserve(array.size());
    for (const JSONValue& element : array) peers.push_back(fromJSON(element));
    return peers;
}

} // namespace rede
