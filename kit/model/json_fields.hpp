#pragma once

#include "kit/model/json_value.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/platform/integer_range.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rede {

// Typed reading of JSON fields, the same for a JSONValue tree and a simdjson
// document, so one decoder can serve both. A value of another type than asked
// for throws ProtocolError::malformed; a present null reads as a missing key;
// numbers pass through a double; of duplicate keys the last wins.
namespace JSONFields {

using Element = simdjson::dom::element;

[[noreturn]] inline void malformed() { throw ProtocolError(ProtocolError::malformed); }

inline std::string_view text(const JSONValue& v) {
    const std::string* s = v.stringValue();
    if (!s) malformed();
    return *s;
}
inline std::string_view text(Element v) {
    if (v.type() != simdjson::dom::element_type::STRING) malformed();
    return v.get_string().value_unsafe();
}

inline bool boolean(const JSONValue& v) {
    const auto b = v.boolValue();
    if (!b) malformed();
    return *b;
}
inline bool boolean(Element v) {
    if (v.type() != simdjson::dom::element_type::BOOL) malformed();
    return v.get_bool().value_unsafe();
}

inline double number(const JSONValue& v) {
    const auto n = v.numberValue();
    if (!n) malformed();
    return *n;
}
inline double number(Element v) {
    using Type = simdjson::dom::element_type;
    switch (v.type()) {
    case Type::INT64:
        return static_cast<double>(v.get_int64().value_unsafe());
    case Type::UINT64:
        return static_cast<double>(v.get_uint64().value_unsafe());
    case Type::DOUBLE:
        return v.get_double().value_unsafe();
    default:
        malformed();
    }
}

// An integral number that an int64 holds exactly.
inline std::int64_t integer(const JSONValue& v) {
    const auto i = exactInt64(number(v));
    if (!i) malformed();
    return *i;
}
inline std::int64_t integer(Element v) {
    const auto i = exactInt64(number(v));
    if (!i) malformed();
    return *i;
}

inline const JSONValue::Array& array(const JSONValue& v) {
    const JSONValue::Array* a = v.arrayValue();
    if (!a) malformed();
    return *a;
}
inline simdjson::dom::array array(Element v) {
    if (v.type() != simdjson::dom::element_type::ARRAY) malformed();
    return simdjson::dom::array(v);
}

inline const JSONValue::Object& object(const JSONValue& v) {
    const JSONValue::Object* o = v.objectValue();
    if (!o) malformed();
    return *o;
}

// One key of a tree object: absent when missing or null.
inline const JSONValue* find(const JSONValue::Object& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull()) return nullptr;
    return &it->second;
}
inline const JSONValue& require(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = find(object, key);
    if (!value) malformed();
    return *value;
}

// The values of the wanted keys of one object, looked up once. `find` gives
// something that tests false when the key is missing or null.
template <typename Tree, std::size_t Count>
class Object;

template <std::size_t Count>
class Object<JSONValue, Count> {
public:
    Object(const JSONValue::Object& object, const std::array<std::string_view, Count>& keys) {
        for (std::size_t i = 0; i < Count; ++i) values_[i] = JSONFields::find(object, keys[i]);
    }
    Object(const JSONValue& v, const std::array<std::string_view, Count>& keys) : Object(object(v), keys) {}

    const JSONValue* find(std::size_t i) const { return values_[i]; }
    const JSONValue& require(std::size_t i) const {
        if (!values_[i]) malformed();
        return *values_[i];
    }

private:
    std::array<const JSONValue*, Count> values_{};
};

template <std::size_t Count>
class Object<Element, Count> {
public:
    Object(Element v, const std::array<std::string_view, Count>& keys) {
        if (v.type() != simdjson::dom::element_type::OBJECT) malformed();
        for (const auto field : simdjson::dom::object(v)) {
            for (std::size_t i = 0; i < Count; ++i) {
                if (field.key == keys[i]) {
                    values_[i] = field.value;
                    present_[i] = true;
                    break;
                }
            }
        }
    }

    std::optional<Element> find(std::size_t i) const {
        if (!present_[i] || values_[i].is_null()) return std::nullopt;
        return values_[i];
    }
    Element require(std::size_t i) const {
        const auto value = find(i);
        if (!value) malformed();
        return *value;
    }

private:
    std::array<Element, Count> values_{};
    std::array<bool, Count> present_{};
};

// For what `find` returns.
template <typename Maybe>
std::optional<std::string> optionalText(const Maybe& v) {
    if (!v) return std::nullopt;
    return std::string(text(*v));
}
template <typename Maybe>
std::optional<std::int64_t> optionalInteger(const Maybe& v) {
    if (!v) return std::nullopt;
    return integer(*v);
}

} // namespace JSONFields

} // namespace rede
