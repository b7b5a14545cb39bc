/*
 * Converts Message and Control to JSON and back, each by two routes. Decoding bytes parses them
 * with a per-thread reader and pulls typed fields straight from the parsed document; the tree
 * route runs the same templates over a JSONValue object. Encoding writes text field by field
 * through FieldWriter, while toJSON builds a map whose numbers are doubles. Both directions depend
 * on hand-kept order: the key arrays must match their enums, and the encoders must name their
 * fields in sorted order. A type mismatch while reading throws, and no partly filled result is
 * returned.
 */
#include "kit/model/message_codec.hpp"

#include "kit/model/json_fields.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/platform/integer_range.hpp"
#include "kit/platform/json_reader.hpp"
#include "kit/platform/json_writer.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <map>

namespace rede::MessageCodec {

namespace {

using Object = JSONValue::Object;

// --- reading ---------------------------------------------------------------

// The integer fields are 64-bit integers, read exactly (a double would round
// those past 2^53). The document form serves the codec's own reading; the tree
// form keeps messageFromJSON and controlFromJSON.

using JSONFields::Element;
using JSONFields::malformed;

// Tree is JSONValue or Element. The text is copied into an owned string, so the result doesn't
// depend on the tree or on the reader's document.
template <typename Tree>
std::string readString(const Tree& value) {
    return std::string(JSONFields::text(value));
}

// Overloads rather than a template: templates such as readUInt32 call readInt64 and get the
// version for their Tree.
std::int64_t readInt64(const JSONValue& value) { return JSONFields::integer(value); }
std::int64_t readInt64(Element value) {
    using Type = simdjson::dom::element_type;
    // simdjson has already sorted the number into one of its types, so the unchecked getters below
    // are used only under the matching case.
    switch (value.type()) {
    case Type::INT64:
        return value.get_int64().value_unsafe();
    case Type::DOUBLE: {
        // An integer below the range reaches here rounded to −2^63; the real
        // −2^63 is read as an INT64.
        const double number = value.get_double().value_unsafe();
        // A number written with a fraction or exponent, such as 5.0, has the type DOUBLE even if
        // its value is whole. exactInt64 decides whether it converts.
        const auto integer = exactInt64(number);
        if (!integer || number == -0x1p63) malformed();
        return *integer;
    }
    default:
        malformed(); // UINT64 only holds values above the int64 range
    }
}

template <typename Tree>
std::uint32_t readUInt32(const Tree& value) {
    const std::int64_t integer = readInt64(value);
    // Checked before the cast, which would otherwise wrap: 4294967296 would become 0 and -1 would
    // become 4294967295.
    if (integer < 0 || integer > std::numeric_limits<std::uint32_t>::max()) malformed();
    return static_cast<std::uint32_t>(integer);
}

template <typename Tree>
std::vector<std::string> readStrings(const Tree& value) {
    // The const reference binds to an existing array or extends the life of a returned temporary,
    // so one body serves both tree forms.
    const auto& array = JSONFields::array(value);
    std::vector<std::string> strings;
    // The size is only a capacity hint; the loop decides how many entries there are.
    strings.reserve(array.size());
    for (auto&& element : array) strings.push_back(readString(element));
    return strings;
}

template <typename Tree>
std::vector<std::int64_t> readInt64s(const Tree& value) {
    const auto& array = JSONFields::array(value);
    std::vector<std::int64_t> integers;
    integers.reserve(array.size());
    // One element of the wrong type throws and discards the whole list; none is skipped.
    for (auto&& element : array) integers.push_back(readInt64(element));
    return integers;
}

Object readObject(const JSONValue& value) { return JSONFields::object(value); }
Object readObject(Element value) {
    // Needed before the dereference below, because objectValue() returns null for a tree that
    // isn't an object.
    if (value.type() != simdjson::dom::element_type::OBJECT) malformed();
    // The temporary tree lives until the end of this statement, so its map can be moved out
    // instead of copied. Numbers inside become doubles here, so integers past 2^53 in these nested
    // objects can be rounded, unlike the message's own integer fields.
    return std::move(*JSONValue::fromElement(value).objectValue());
}

template <typename Tree>
std::vector<Object> readObjects(const Tree& value) {
    const auto& array = JSONFields::array(value);
    std::vector<Object> objects;
    objects.reserve(array.size());
    for (auto&& element : array) objects.push_back(readObject(element));
    return objects;
}

// An unrecognised health value refuses the whole map, and with it the message, rather than
// dropping the one entry.
void addHealth(SourceHealthMap& health, std::string_view agentCode, std::string_view raw) {
    const auto parsed = sourceHealthFromRawValue(raw);
    if (!parsed) malformed();
    health.insert_or_assign(std::string(agentCode), *parsed);
}

SourceHealthMap readHealth(const JSONValue& value) {
    SourceHealthMap health;
    for (const auto& [agentCode, raw] : JSONFields::object(value)) addHealth(health, agentCode, JSONFields::text(raw));
    return health;
}
SourceHealthMap readHealth(Element value) {
    if (value.type() != simdjson::dom::element_type::OBJECT) malformed();
    // Of duplicate keys the last wins before anything is checked, as in the tree.
    std::map<std::string_view, Element> fields;
    // An earlier duplicate is replaced before its value is looked at: for a key given first as 7
    // and then as a valid health string, the 7 never reaches text(). The views point into the
    // reader's document, which must stay unread-over until the loop below ends.
    for (const auto field : simdjson::dom::object(value)) fields.insert_or_assign(field.key, field.value);
    SourceHealthMap health;
    for (const auto& [agentCode, raw] : fields) addHealth(health, agentCode, JSONFields::text(raw));
    return health;
}

// The result type follows from what read returns. Only a field that isn't found gives nullopt; a
// field of the wrong type makes read throw, so bad input can't pass as absent.
template <typename Found, typename Read>
auto readOptional(const Found& found, Read read) -> std::optional<decltype(read(*found))> {
    if (!found) return std::nullopt;
    return read(*found);
}

// A MessageKey value is a position in this array: mac is 4 and selects "mac". A new key needs an
// entry at the same position in both, and the array size raised.
constexpr std::array<std::string_view, 17> messageKeys{"v",  "t",   "seq",  "ts",  "mac", "src",  "tasks", "base", "up",
                                                       "rm", "sys", "code", "msg", "why", "more", "tally", "ref"};
// Unscoped, so the names convert to an index without a cast. They are visible throughout this
// namespace, which is why ControlKey can't use v and t again and has cv and ct.
enum MessageKey : std::size_t { v, t, seq, ts, mac, src, tasks, base, up, rm, sys, code, msg, why, more, tally, ref };

template <typename Tree, typename From>
Message messageFrom(const From& from) {
    // The keys are resolved once here, and the reads below then go by index. require is used for
    // the four fields that Message holds without an optional.
    const JSONFields::Object<Tree, messageKeys.size()> f(from, messageKeys);
    Message message;
    message.v = readInt64(f.require(v));
    // The text is kept as it is, so a message of an unrecognised kind still decodes and its kind()
    // gives nullopt. The value of v isn't compared with anything here either.
    message.t = readString(f.require(t));
    message.seq = readUInt32(f.require(seq));
    message.ts = readInt64(f.require(ts));
    message.mac = readOptional(f.find(mac), readString<Tree>);
    // readHealth and readInt64 are overload sets, which can't be passed by name to a template
    // parameter, so a lambda picks the one for Tree.
    message.src = readOptional(f.find(src), [](const Tree& value) { return readHealth(value); });
    message.tasks = readOptional(f.find(tasks), readObjects<Tree>);
    message.base = readOptional(f.find(base), readUInt32<Tree>);
    message.up = readOptional(f.find(up), readObjects<Tree>);
    message.rm = readOptional(f.find(rm), readStrings<Tree>);
    message.sys = readOptional(f.find(sys), readString<Tree>);
    message.code = readOptional(f.find(code), readString<Tree>);
    message.msg = readOptional(f.find(msg), readString<Tree>);
    message.why = readOptional(f.find(why), readString<Tree>);
    message.more = readOptional(f.find(more), [](const Tree& value) { return readInt64(value); });
    message.tally = readOptional(f.find(tally), readInt64s<Tree>);
    message.ref = readOptional(f.find(ref), readString<Tree>);
    return message;
}

// Positions match ControlKey, whose names differ from the keys in places: shortID is 8 and selects
// "i", fullID is 9 and selects "id".
constexpr std::array<std::string_view, 11> controlKeys{"v",   "t",      "app", "proto", "last", "mtu",
                                                       "dev", "reason", "i",   "id",    "mode"};
enum ControlKey : std::size_t { cv, ct, app, proto, last, mtu, dev, reason, shortID, fullID, mode };

template <typename Tree, typename From>
Control controlFrom(const From& from) {
    const JSONFields::Object<Tree, controlKeys.size()> f(from, controlKeys);
    Control control;
    control.v = readInt64(f.require(cv));
    // Control stores the kind as an enum, so text outside its table has no place to go and is
    // refused, whereas Message keeps such text.
    const auto kind = controlKindFromRawValue(JSONFields::text(f.require(ct)));
    if (!kind) malformed();
    control.t = *kind;
    control.app = readOptional(f.find(app), readString<Tree>);
    control.proto = readOptional(f.find(proto), readInt64s<Tree>);
    control.last = readOptional(f.find(last), readUInt32<Tree>);
    control.mtu = readOptional(f.find(mtu), [](const Tree& value) { return readInt64(value); });
    control.dev = readOptional(f.find(dev), readString<Tree>);
    control.reason = readOptional(f.find(reason), readString<Tree>);
    control.i = readOptional(f.find(shortID), readString<Tree>);
    control.id = readOptional(f.find(fullID), readString<Tree>);
    control.mode = readOptional(f.find(mode), [](const Tree& value) {
        const auto cadence = cadenceFromRawValue(JSONFields::text(value));
        // Like the kind, a mode that is present but unrecognised throws; only an absent one leaves
        // the field empty.
        if (!cadence) malformed();
        return *cadence;
    });
    return control;
}

// One reader per thread; what it returns lives until its next read.
Element readDocument(std::string_view bytes) {
    // Thread-local, so threads don't overwrite each other's document and one reader serves
    // repeated calls.
    thread_local JSONReader reader;
    const auto element = reader.read(bytes);
    if (!element) malformed();
    return *element;
}

// --- writing ---------------------------------------------------------------

template <typename T, typename Write>
void put(Object& object, std::string_view key, const std::optional<T>& field, Write write) {
    // An absent field adds no key, so null is never written for it. emplace keeps an existing
    // entry, so each key must be put only once.
    if (field) object.emplace(std::string(key), write(*field));
}

JSONValue text(const std::string& value) { return JSONValue(value); }
// The value becomes a double in the tree: 9007199254740993, which is 2^53 + 1, turns into
// 9007199254740992. encode doesn't take this path for the message's own integers.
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
    // The order of entries has no effect here, since the map sorts its keys.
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

namespace {

// Written field by field rather than through a JSONValue, whose numbers are
// doubles. Each writer lists its keys in byte order.
class FieldWriter {
public:
    // The braces follow the writer's lifetime, so the string is complete JSON only after the
    // writer has been destroyed. The string must outlive the writer, which holds a reference to
    // it.
    explicit FieldWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~FieldWriter() { out_.push_back('}'); }
    // A copy would append a second closing brace to the same string.
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    void text(std::string_view key, std::string_view value) {
        name(key);
        appendJSONString(out_, value);
    }
    void integer(std::string_view key, std::int64_t value) {
        name(key);
        appendInteger(value);
    }
    void integers(std::string_view key, const std::vector<std::int64_t>& values) {
        array(key, values, [this](std::int64_t value) { appendInteger(value); });
    }
    void texts(std::string_view key, const std::vector<std::string>& values) {
        array(key, values, [this](const std::string& value) { appendJSONString(out_, value); });
    }
    void objects(std::string_view key, const std::vector<Object>& values) {
        array(key, values, [this](const Object& value) { JSONValue::serialize(value, out_); });
    }
    void health(std::string_view key, const SourceHealthMap& values) {
        name(key);
        out_.push_back('{');
        // The nested object counts its own commas; first_ belongs to the outer object and was
        // already updated by name().
        bool first = true;
        for (const auto& [agentCode, value] : values) {
            if (!first) out_.push_back(',');
            first = false;
            appendJSONString(out_, agentCode);
            out_.push_back(':');
            appendJSONString(out_, rawValue(value));
        }
        out_.push_back('}');
    }

private:
    void name(std::string_view key) {
        // The comma goes before every field but the first, so callers can skip absent fields
        // without leaving a stray one.
        if (!first_) out_.push_back(',');
        first_ = false;
        appendJSONString(out_, key);
        out_.push_back(':');
    }
    void appendInteger(std::int64_t value) {
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has
        // room and its error code needs no check. It writes no terminator, hence the explicit
        // length below.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    // append writes one bare value, and this function adds the key, brackets and commas. An empty
    // vector gives [] after the key.
    template <typename Value, typename Append>
    void array(std::string_view key, const std::vector<Value>& values, Append append) {
        name(key);
        out_.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out_.push_back(',');
            append(values[i]);
        }
        out_.push_back(']');
    }

    std::string& out_;
    bool first_ = true;
};

} // namespace

std::string encode(const Message& message) {
    std::string out;
    {
        // The block ends the writer before out is returned; otherwise the closing brace could be
        // appended after the result had been moved away. A heartbeat with seq 7, ts 100, v 1 and
        // no optional fields gives {"seq":7,"t":"hb","ts":100,"v":1}.
        FieldWriter w(out);
        if (message.base) w.integer("base", *message.base);
        if (message.code) w.text("code", *message.code);
        if (message.mac) w.text("mac", *message.mac);
        if (message.more) w.integer("more", *message.more);
        if (message.msg) w.text("msg", *message.msg);
        if (message.ref) w.text("ref", *message.ref);
        if (message.rm) w.texts("rm", *message.rm);
        w.integer("seq", message.seq);
        if (message.src) w.health("src", *message.src);
        if (message.sys) w.text("sys", *message.sys);
        // A key that is a prefix of another sorts first, so t precedes tally, tasks and ts.
        // FieldWriter doesn't sort, so a new field must be placed by hand.
        w.text("t", message.t);
        if (message.tally) w.integers("tally", *message.tally);
        if (message.tasks) w.objects("tasks", *message.tasks);
        w.integer("ts", message.ts);
        if (message.up) w.objects("up", *message.up);
        w.integer("v", message.v);
        if (message.why) w.text("why", *message.why);
    }
    return out;
}

std::string encode(const Control& control) {
    std::string out;
    {
        // Same scoping as for messages: the closing brace is written when this block ends.
        FieldWriter w(out);
        if (control.app) w.text("app", *control.app);
        if (control.dev) w.text("dev", *control.dev);
        if (control.i) w.text("i", *control.i);
        if (control.id) w.text("id", *control.id);
        if (control.last) w.integer("last", *control.last);
        if (control.mode) w.text("mode", rawValue(*control.mode));
        if (control.mtu) w.integer("mtu", *control.mtu);
        if (control.proto) w.integers("proto", *control.proto);
        if (control.reason) w.text("reason", *control.reason);
        w.text("t", rawValue(control.t));
        w.integer("v", control.v);
    }
    return out;
}

// The object's numbers are already doubles, so an integer past 2^53 may have been rounded before
// this call; decodeMessage reads it exactly.
Message messageFromJSON(const JSONValue::Object& object) { return messageFrom<JSONValue>(object); }

Control controlFromJSON(const JSONValue::Object& object) { return controlFrom<JSONValue>(object); }

// messageFrom copies everything it keeps, so the message stays valid when the next decode on this
// thread reuses the reader.
Message decodeMessage(std::string_view bytes) { return messageFrom<Element>(readDocument(bytes)); }

// Shares the thread's reader with decodeMessage, which is fine because each call finishes with the
// document before returning.
Control decodeControl(std::string_view bytes) { return controlFrom<Element>(readDocument(bytes)); }

} // namespace rede::MessageCodec
