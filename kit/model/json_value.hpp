#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace rede {

// A loosely typed JSON tree. Every number is a double.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;
    using Storage = std::variant<bool, double, std::string, Array, Object, std::nullptr_t>;

    // Nesting deeper than this reads as malformed.
    static constexpr std::size_t maxDepth = 256; // JSONReader::maxDepth, checked where both are seen

    JSONValue() : storage_(nullptr) {}
    JSONValue(std::nullptr_t) : storage_(nullptr) {}
    JSONValue(bool b) : storage_(b) {}
    template <typename N>
    requires(std::is_arithmetic_v<N> && !std::same_as<N, bool>) JSONValue(N n) : storage_(static_cast<double>(n)) {}
    JSONValue(std::string s) : storage_(std::move(s)) {}
    JSONValue(std::string_view s) : storage_(std::string(s)) {}
    JSONValue(const char* s) : storage_(std::string(s)) {}
    JSONValue(Array a) : storage_(std::move(a)) {}
    JSONValue(Object o) : storage_(std::move(o)) {}

    const Storage& storage() const { return storage_; }

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&storage_); }
    const Array* arrayValue() const { return std::get_if<Array>(&storage_); }
    const Object* objectValue() const { return std::get_if<Object>(&storage_); }
    Array* arrayValue() { return std::get_if<Array>(&storage_); }
    Object* objectValue() { return std::get_if<Object>(&storage_); }
    // The integer of a number that is integral, at least 0 and below 2^63.
    std::optional<std::int64_t> nonNegativeInt() const;

    // Reads exactly one JSON value under JSONReader's rules; what it refuses
    // throws ProtocolError::malformed. Of duplicate keys the last wins. Each
    // thread keeps one reader and reuses it.
    static JSONValue parse(std::string_view bytes);
    // Reads one JSON value that must be an object; otherwise ProtocolError::malformed.
    static Object parseObject(std::string_view bytes);
    // The tree of a value JSONReader has read.
    static JSONValue fromElement(const simdjson::dom::element& element);

    // Writes compact JSON with keys in byte order. Integral numbers of
    // magnitude below 2^63 are written without a fraction, others in their
    // shortest round-trip form. A non-finite number throws std::domain_error.
    std::string serialized() const;
    void serialize(std::string& out) const;
    // The same for an object not held in a JSONValue.
    static void serialize(const Object& object, std::string& out);

    // Same case and equal contents; numbers by double equality (NaN ≠ NaN, 0 == −0).
    friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

private:
    Storage storage_;
};

} // namespace rede
