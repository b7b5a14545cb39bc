#include "kit/model/json_value.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/platform/date.hpp"
#include "kit/platform/json_writer.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <new>
#include <optional>
#include <vector>

namespace rede {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void malformed() { throw ProtocolError(ProtocolError::malformed); }

// The DOM already refuses nesting past maxDepth + 1, so this recursion is
// bounded; `levels` makes the cap exact.
JSONValue fromElement(simdjson::dom::element element, std::size_t levels) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: {
        if (levels == 0) malformed();
        const simdjson::dom::array array = element.get_array().value_unsafe();
        JSONValue::Array values;
        values.reserve(array.size());
        for (simdjson::dom::element item : array) values.push_back(fromElement(item, levels - 1));
        return JSONValue(std::move(values));
    }
    case Type::OBJECT: {
        if (levels == 0) malformed();
        const simdjson::dom::object object = element.get_object().value_unsafe();
        JSONValue::Object values;
        // Later duplicates win; the hint makes sorted input linear.
        for (simdjson::dom::key_value_pair field : object)
            values.insert_or_assign(values.end(), std::string(field.key), fromElement(field.value, levels - 1));
        return JSONValue(std::move(values));
    }
    case Type::INT64: return JSONValue(static_cast<double>(element.get_int64().value_unsafe()));
    case Type::UINT64: return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case Type::DOUBLE: return JSONValue(element.get_double().value_unsafe());
    case Type::STRING: return JSONValue(element.get_string().value_unsafe());
    case Type::BOOL: return JSONValue(element.get_bool().value_unsafe());
    case Type::NULL_VALUE: return JSONValue(nullptr);
    }
    malformed();
}

// One parser per thread, reused: its buffers grow to the largest document seen.
struct ThreadParser {
    simdjson::dom::parser parser;
    ThreadParser() {
        // One above the cap: simdjson leaves an empty innermost container
        // uncounted, so fromElement applies the exact cap.
        if (parser.allocate(4096, JSONValue::maxDepth + 1) != simdjson::SUCCESS) throw std::bad_alloc();
    }
};

simdjson::dom::parser& threadParser() {
    thread_local ThreadParser instance;
    return instance.parser;
}

// Builds the tree from nlohmann's events with an explicit stack, so depth
// costs heap, not call stack, and stops past maxDepth.
class TreeBuilder {
public:
    using json = nlohmann::json;

    std::optional<JSONValue> root;

    bool null() { return put(JSONValue(nullptr)); }
    bool boolean(bool value) { return put(JSONValue(value)); }
    bool number_integer(json::number_integer_t value) { return put(JSONValue(static_cast<double>(value))); }
    bool number_unsigned(json::number_unsigned_t value) { return put(JSONValue(static_cast<double>(value))); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(JSONValue(value)); }
    bool string(json::string_t& value) { return put(JSONValue(std::move(value))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(false); }
    bool key(json::string_t& key) {
        open_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Container {
        bool isArray = false;
        JSONValue::Array array;
        JSONValue::Object object;
        std::string key;
    };
    std::vector<Container> open_;

    bool open(bool isArray) {
        if (open_.size() >= JSONValue::maxDepth) return false;
        open_.emplace_back().isArray = isArray;
        return true;
    }
    bool close() {
        Container& done = open_.back();
        JSONValue value = done.isArray ? JSONValue(std::move(done.array)) : JSONValue(std::move(done.object));
        open_.pop_back();
        return put(std::move(value));
    }
    bool put(JSONValue value) {
        if (open_.empty()) {
            root = std::move(value);
            return true;
        }
        Container& parent = open_.back();
        if (parent.isArray) {
            parent.array.push_back(std::move(value));
        } else {
            parent.object.insert_or_assign(std::move(parent.key), std::move(value));
        }
        return true;
    }
};

// simdjson refuses integers beyond 64 bits (as a number error); they are
// still JSON and read as the nearest double here.
JSONValue parseWithFallback(std::string_view bytes) {
    TreeBuilder builder;
    if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder) || !builder.root) malformed();
    return std::move(*builder.root);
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
    if (!value || !(*value >= 0)) return std::nullopt;
    return exactInt64(*value);
}

JSONValue JSONValue::parse(std::string_view bytes) {
    // A byte-order mark before the document is accepted; simdjson alone would refuse it.
    if (bytes.starts_with(byteOrderMark)) bytes.remove_prefix(byteOrderMark.size());
    // No text is no document; simdjson would also copy from the null pointer an
    // empty byte buffer may hold.
    if (bytes.empty()) malformed();
    simdjson::dom::element element;
    const simdjson::error_code error = threadParser().parse(bytes.data(), bytes.size()).get(element);
    if (error == simdjson::NUMBER_ERROR) return parseWithFallback(bytes);
    if (error != simdjson::SUCCESS) malformed();
    return fromElement(element, maxDepth);
}

JSONValue::Object JSONValue::parseObject(std::string_view bytes) {
    JSONValue value = parse(bytes);
    Object* object = value.objectValue();
    if (!object) malformed();
    return std::move(*object);
}

namespace {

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

void JSONValue::serialize(std::string& out) const { std::visit(Writer{out}, storage_); }

std::string JSONValue::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

} // namespace rede
