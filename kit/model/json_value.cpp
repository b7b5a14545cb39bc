/*
 * Converts JSON text into a tree of values that owns its data, and writes such a tree back as
 * text. Parsing goes through a reader whose elements are copied one by one into the tree; failures
 * throw ProtocolError::malformed. Writing visits each value's storage and appends to the caller's
 * string, so nested values share one buffer.
 */
#include "kit/model/json_value.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/platform/integer_range.hpp"
#include "kit/platform/json_reader.hpp"
#include "kit/platform/json_writer.hpp"

#include <simdjson.h>

#include <optional>

namespace rede {

// treeOf recurses as deep as the reader lets input nest, so the two limits must not drift apart.
static_assert(JSONValue::maxDepth == JSONReader::maxDepth);

namespace {

[[noreturn]] void malformed() { throw ProtocolError(ProtocolError::malformed); }

// The reader caps the nesting, which bounds this recursion.
JSONValue treeOf(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: {
        const simdjson::dom::array array = element.get_array().value_unsafe();
        JSONValue::Array values;
        values.reserve(array.size());
        for (simdjson::dom::element item : array) values.push_back(treeOf(item));
        return JSONValue(std::move(values));
    }
    case Type::OBJECT: {
        const simdjson::dom::object object = element.get_object().value_unsafe();
        JSONValue::Object values;
        // Later duplicates win; the hint makes sorted input linear.
        for (simdjson::dom::key_value_pair field : object)
            values.insert_or_assign(values.end(), std::string(field.key), treeOf(field.value));
        return JSONValue(std::move(values));
    }
    // Numbers all become doubles, so integers beyond 2^53 may be rounded: 9007199254740993 turns
    // into 9007199254740992.
    case Type::INT64:
        return JSONValue(static_cast<double>(element.get_int64().value_unsafe()));
    case Type::UINT64:
        return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case Type::DOUBLE:
        return JSONValue(element.get_double().value_unsafe());
    case Type::STRING:
        return JSONValue(element.get_string().value_unsafe());
    case Type::BOOL:
        return JSONValue(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
        return JSONValue(nullptr);
    }
    malformed();
}

} // namespace

std::optional<bool> JSONValue::boolValue() const {
    if (const bool* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (const double* value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::nonNegativeInt() const {
    const double* value = std::get_if<double>(&storage_);
    // The negated test also turns away NaN, which fails every ordered comparison. -1 gives
    // nothing, while negative zero passes on to exactInt64.
    if (!value || !(*value >= 0)) return std::nullopt;
    return exactInt64(*value);
}

JSONValue JSONValue::parse(std::string_view bytes) {
    // One reader per thread is reused between calls. A simdjson element lasts only until its
    // parser reads again, so the tree is copied out before returning.
    thread_local JSONReader reader;
    const auto element = reader.read(bytes);
    if (!element) malformed();
    return treeOf(*element);
}

JSONValue JSONValue::fromElement(const simdjson::dom::element& element) { return treeOf(element); }

JSONValue::Object JSONValue::parseObject(std::string_view bytes) {
    JSONValue value = parse(bytes);
    Object* object = value.objectValue();
    if (!object) malformed();
    // The object is moved out of the local value, which saves a copy of the whole tree.
    return std::move(*object);
}

namespace {

// Each overload handles one kind of value, and arrays and objects visit their items with this same
// writer. An array of true and null comes out as [true,null], without spaces.
struct Writer {
    std::string& out;

    void operator()(bool value) const { out.append(value ? "true" : "false"); }
    void operator()(double value) const { appendJSONNumber(out, value); }
    void operator()(const std::string& value) const { appendJSONString(out, value); }
    void operator()(std::nullptr_t) const { out.append("null"); }
    void operator()(const JSONValue::Array& array) const {
        out.push_back('[');
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i != 0) out.push_back(',');
            std::visit(*this, array[i].storage());
        }
        out.push_back(']');
    }
    void operator()(const JSONValue::Object& object) const {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : object) {
            if (!first) out.push_back(',');
            first = false;
            appendJSONString(out, key);
            out.push_back(':');
            std::visit(*this, item.storage());
        }
        out.push_back('}');
    }
};

} // namespace

// Appends to out without clearing it, so a caller can build a larger text in pieces.
void JSONValue::serialize(std::string& out) const { std::visit(Writer{out}, storage_); }

// Calls the writer directly, so a bare object need not be copied into a JSONValue first.
void JSONValue::serialize(const Object& object, std::string& out) { Writer{out}(object); }

std::string JSONValue::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

} // namespace rede
