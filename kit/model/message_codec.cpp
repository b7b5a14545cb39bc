#include "kit/model/message_codec.hpp"

#include "kit/model/json_fields.hpp"
#include "kit/model/protocol_error.hpp"

#include <limits>

namespace rede::MessageCodec {

namespace {

using Object = JSONValue::Object;

// --- reading ---------------------------------------------------------------

using JSONFields::malformed;
using JSONFields::require;

std::string readString(const JSONValue& value) { return std::string(JSONFields::text(value)); }
std::int64_t readInt64(const JSONValue& value) { return JSONFields::integer(value); }

std::uint32_t readUInt32(const JSONValue& value) {
    const std::int64_t integer = readInt64(value);
    if (integer < 0 || integer > std::numeric_limits<std::uint32_t>::max()) malformed();
    return static_cast<std::uint32_t>(integer);
}

std::vector<std::string> readStrings(const JSONValue& value) {
    const JSONValue::Array& array = JSONFields::array(value);
    std::vector<std::string> strings;
    strings.reserve(array.size());
    for (const JSONValue& element : array) strings.push_back(readString(element));
    return strings;
}

std::vector<std::int64_t> readInt64s(const JSONValue& value) {
    const JSONValue::Array& array = JSONFields::array(value);
    std::vector<std::int64_t> integers;
    integers.reserve(array.size());
    for (const JSONValue& element : array) integers.push_back(readInt64(element));
    return integers;
}

std::vector<Object> readObjects(const JSONValue& value) {
    const JSONValue::Array& array = JSONFields::array(value);
    std::vector<Object> objects;
    objects.reserve(array.size());
    for (const JSONValue& element : array) objects.push_back(JSONFields::object(element));
    return objects;
}

SourceHealthMap readHealth(const JSONValue& value) {
    SourceHealthMap health;
    for (const auto& [agentCode, raw] : JSONFields::object(value)) {
        const auto parsed = sourceHealthFromRawValue(JSONFields::text(raw));
        if (!parsed) malformed();
        health.emplace(agentCode, *parsed);
    }
    return health;
}

template <typename Read>
auto readOptional(const Object& object, std::string_view key, Read read) -> std::optional<decltype(read(JSONValue()))> {
    const JSONValue* value = JSONFields::find(object, key);
    if (!value) return std::nullopt;
    return read(*value);
}

// --- writing ---------------------------------------------------------------

template <typename T, typename Write>
void put(Object& object, std::string_view key, const std::optional<T>& field, Write write) {
    if (field) object.emplace(std::string(key), write(*field));
}

JSONValue text(const std::string& value) { return JSONValue(value); }
JSONValue integer(std::int64_t value) { return JSONValue(value); }

JSONValue objects(const std::vector<Object>& values) {
    JSONValue::Array array;
    array.reserve(values.size());
    for (const Object& value : values) array.emplace_back(value);
    return JSONValue(std::move(array));
}

JSONValue strings(const std::vector<std::string>& values) {
    JSONValue::Array array;
    array.reserve(values.size());
    for (const std::string& value : values) array.emplace_back(value);
    return JSONValue(std::move(array));
}

JSONValue integers(const std::vector<std::int64_t>& values) {
    JSONValue::Array array;
    array.reserve(values.size());
    for (std::int64_t value : values) array.emplace_back(value);
    return JSONValue(std::move(array));
}

} // namespace

JSONValue::Object toJSON(const Message& message) {
    Object object{
        {"v", JSONValue(message.v)},
        {"t", JSONValue(message.t)},
        {"seq", JSONValue(message.seq)},
        {"ts", JSONValue(message.ts)},
    };
    put(object, "mac", message.mac, text);
    put(object, "src", message.src, [](const SourceHealthMap& health) {
        Object map;
        for (const auto& [agentCode, value] : health) map.emplace(agentCode, rawValue(value));
        return JSONValue(std::move(map));
    });
    put(object, "tasks", message.tasks, objects);
    put(object, "base", message.base, [](std::uint32_t n) { return JSONValue(n); });
    put(object, "up", message.up, objects);
    put(object, "rm", message.rm, strings);
    put(object, "sys", message.sys, text);
    put(object, "code", message.code, text);
    put(object, "msg", message.msg, text);
    put(object, "why", message.why, text);
    put(object, "more", message.more, integer);
    put(object, "tally", message.tally, integers);
    put(object, "ref", message.ref, text);
    return object;
}

JSONValue::Object toJSON(const Control& control) {
    Object object{
        {"v", JSONValue(control.v)},
        {"t", JSONValue(rawValue(control.t))},
    };
    put(object, "app", control.app, text);
    put(object, "proto", control.proto, integers);
    put(object, "last", control.last, [](std::uint32_t n) { return JSONValue(n); });
    put(object, "mtu", control.mtu, integer);
    put(object, "dev", control.dev, text);
    put(object, "reason", control.reason, text);
    put(object, "i", control.i, text);
    put(object, "id", control.id, text);
    put(object, "mode", control.mode, [](Cadence cadence) { return JSONValue(rawValue(cadence)); });
    return object;
}

std::string encode(const Message& message) { return JSONValue(toJSON(message)).serialized(); }

std::string encode(const Control& control) { return JSONValue(toJSON(control)).serialized(); }

Message messageFromJSON(const JSONValue::Object& object) {
    Message message;
    message.v = readInt64(require(object, "v"));
    message.t = readString(require(object, "t"));
    message.seq = readUInt32(require(object, "seq"));
    message.ts = readInt64(require(object, "ts"));
    message.mac = readOptional(object, "mac", readString);
    message.src = readOptional(object, "src", readHealth);
    message.tasks = readOptional(object, "tasks", readObjects);
    message.base = readOptional(object, "base", readUInt32);
    message.up = readOptional(object, "up", readObjects);
    message.rm = readOptional(object, "rm", readStrings);
    message.sys = readOptional(object, "sys", readString);
    message.code = readOptional(object, "code", readString);
    message.msg = readOptional(object, "msg", readString);
    message.why = readOptional(object, "why", readString);
    message.more = readOptional(object, "more", readInt64);
    message.tally = readOptional(object, "tally", readInt64s);
    message.ref = readOptional(object, "ref", readString);
    return message;
}

Control controlFromJSON(const JSONValue::Object& object) {
    Control control;
    control.v = readInt64(require(object, "v"));
    const auto kind = controlKindFromRawValue(readString(require(object, "t")));
    if (!kind) malformed();
    control.t = *kind;
    control.app = readOptional(object, "app", readString);
    control.proto = readOptional(object, "proto", readInt64s);
    control.last = readOptional(object, "last", readUInt32);
    control.mtu = readOptional(object, "mtu", readInt64);
    control.dev = readOptional(object, "dev", readString);
    control.reason = readOptional(object, "reason", readString);
    control.i = readOptional(object, "i", readString);
    control.id = readOptional(object, "id", readString);
    control.mode = readOptional(object, "mode", [](const JSONValue& value) {
        const auto cadence = cadenceFromRawValue(readString(value));
        if (!cadence) malformed();
        return *cadence;
    });
    return control;
}

Message decodeMessage(std::string_view bytes) { return messageFromJSON(JSONValue::parseObject(bytes)); }

Control decodeControl(std::string_view bytes) { return controlFromJSON(JSONValue::parseObject(bytes)); }

} // namespace rede::MessageCodec
