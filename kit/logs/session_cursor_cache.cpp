#include "kit/logs/session_cursor_cache.hpp"

#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/json_writer.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace rede {

namespace {

void appendInteger(std::string& out, auto value) {
    std::array<char, 24> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), end);
}

std::span<const std::byte> asBytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// The parser's form keeps every number as a double, as JSONValue does.
void toJSONValue(simdjson::dom::element element, JSONValue& out) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::OBJECT: {
        JSONValue::Object object;
        for (auto field : simdjson::dom::object(element)) {
            toJSONValue(field.value, object[std::string(field.key)]);
        }
        out = JSONValue(std::move(object));
        return;
    }
    case Type::ARRAY: {
        simdjson::dom::array items(element);
        JSONValue::Array array(items.size());
        std::size_t i = 0;
        for (auto item : items) toJSONValue(item, array[i++]);
        out = JSONValue(std::move(array));
        return;
    }
    case Type::STRING: out = JSONValue(std::string_view(element.get_string().value_unsafe())); return;
    case Type::INT64: out = JSONValue(static_cast<double>(element.get_int64().value_unsafe())); return;
    case Type::UINT64: out = JSONValue(static_cast<double>(element.get_uint64().value_unsafe())); return;
    case Type::DOUBLE: out = JSONValue(element.get_double().value_unsafe()); return;
    case Type::BOOL: out = JSONValue(element.get_bool().value_unsafe()); return;
    case Type::NULL_VALUE: out = JSONValue(nullptr); return;
    }
}

template <typename T>
bool field(simdjson::dom::object object, std::string_view key, T& out) {
    return !object.at_key(key).get(out);
}

// Standard alphabet, padding required. Checkpoints hold no secrets, so a table
// beats the constant-time decoder kept for keys.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    static constexpr auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::int8_t v = table[static_cast<unsigned char>(c)];
            if (c == '=' && last && j >= 4 - padding) v = 0;
            if (v < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (!last || padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!last || padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    // The bits that padding drops must be zero, as in every canonical encoding.
    if (padding && !out.empty()) {
        const std::uint32_t tail = static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[text.size() - padding - 1])]);
        if ((padding == 1 ? tail & 0x3 : tail & 0xF) != 0) return std::nullopt;
    }
    return out;
}

bool readWhole(const File& file, std::uint64_t size, std::string& out) {
    out.resize(size);
    std::uint64_t done = 0;
    while (done < size) {
        auto n = file.read(done, std::as_writable_bytes(std::span(out.data() + done, size - done)));
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

bool readExactly(const File& file, std::uint64_t offset, std::span<std::byte> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        auto n = file.read(offset + done, into.subspan(done));
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

} // namespace

SessionCursorCache::SessionCursorCache(std::string base, std::string_view root, Agent agent,
                                       const FileSystem& fileSystem)
    : agent_(agent), fileSystem_(fileSystem) {
    std::string key(rawValue(agent));
    key.push_back('\0');
    key.append(root);
    const auto digest = crypto::sha256(std::string_view(key));
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    directory_ = std::move(base) + "/" + hex(digest);
}

std::string SessionCursorCache::hex(crypto::ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

std::string SessionCursorCache::fileURL(std::string_view path) const {
    return directory_ + "/" + hex(crypto::sha256(path)) + ".json";
}

std::string SessionCursorCache::encode(const Checkpoint& k) {
    std::string body;
    body.reserve(512);
    body += "{\"version\":";
    appendInteger(body, k.version);
    body += ",\"path\":";
    appendJSONString(body, k.path);
    body += ",\"agent\":";
    appendJSONString(body, rawValue(k.agent));
    body += ",\"inode\":";
    appendInteger(body, k.inode);
    body += ",\"device\":";
    appendInteger(body, k.device);
    body += ",\"birthSeconds\":";
    appendInteger(body, k.birthSeconds);
    body += ",\"birthNanos\":";
    appendInteger(body, k.birthNanos);
    body += ",\"offset\":";
    appendInteger(body, k.offset);
    body += ",\"fileSize\":";
    appendInteger(body, k.fileSize);
    body += ",\"modified\":";
    appendJSONNumber(body, k.modified.sinceReference);
    body += ",\"fingerprint\":";
    appendJSONString(body, crypto::base64Encode(k.fingerprint));
    body += ",\"parser\":";
    k.parser->encode().serialize(body);
    body += '}';

    const auto digest = crypto::sha256(std::string_view(body));
    std::string envelope = "{\"body\":\"";
    envelope += crypto::base64Encode(crypto::bytesOf(body));
    envelope += "\",\"digest\":\"";
    envelope += crypto::base64Encode(digest);
    envelope += "\"}";
    return envelope;
}

std::optional<SessionCursorCache::Checkpoint> SessionCursorCache::decode(std::string_view envelope) {
    simdjson::dom::parser json;
    simdjson::dom::object outer;
    if (json.parse(envelope.data(), envelope.size()).get(outer)) return std::nullopt;
    std::string_view bodyText;
    std::string_view digestText;
    if (!field(outer, "body", bodyText) || !field(outer, "digest", digestText)) return std::nullopt;
    auto body = decodeBase64(bodyText);
    auto digest = decodeBase64(digestText);
    if (!body || !digest) return std::nullopt;
    const auto actual = crypto::sha256(*body);
    if (digest->size() != actual.size() || !std::equal(actual.begin(), actual.end(), digest->begin())) {
        return std::nullopt;
    }

    simdjson::dom::object object;
    if (json.parse(reinterpret_cast<const char*>(body->data()), body->size()).get(object)) return std::nullopt;
    Checkpoint k;
    std::string_view path;
    std::string_view agent;
    std::string_view fingerprint;
    double modified = 0;
    simdjson::dom::element parser;
    if (!field(object, "version", k.version) || !field(object, "path", path) || !field(object, "agent", agent) ||
        !field(object, "inode", k.inode) || !field(object, "device", k.device) ||
        !field(object, "birthSeconds", k.birthSeconds) || !field(object, "birthNanos", k.birthNanos) ||
        !field(object, "offset", k.offset) || !field(object, "fileSize", k.fileSize) ||
        !field(object, "modified", modified) || !field(object, "fingerprint", fingerprint) ||
        !field(object, "parser", parser)) {
        return std::nullopt;
    }
    auto parsedAgent = agentFromRawValue(agent);
    auto print = decodeBase64(fingerprint);
    if (!parsedAgent || !print || print->size() != k.fingerprint.size() || !parser.is_object()) return std::nullopt;
    k.path = std::string(path);
    k.agent = *parsedAgent;
    k.modified = Date{modified};
    std::copy(print->begin(), print->end(), k.fingerprint.begin());
    JSONValue parserValue;
    toJSONValue(parser, parserValue);
    try {
        k.parser = std::make_shared<SessionLogParser>(SessionLogParser::decode(parserValue));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return k;
}

void SessionCursorCache::save(const Checkpoint& checkpoint) const {
    std::string envelope;
    try {
        envelope = encode(checkpoint);
    } catch (const std::exception&) {
        return;
    }
    if (envelope.size() > maximumFileBytes) return;
    if (fileSystem_.createDirectories(directory_)) return;
    (void)fileSystem_.writeAtomically(fileURL(checkpoint.path), asBytes(envelope));
}

void SessionCursorCache::prune(const std::unordered_set<std::string>& keeping) const {
    std::unordered_set<std::string> names;
    names.reserve(keeping.size());
    for (const auto& path : keeping) names.insert(hex(crypto::sha256(std::string_view(path))) + ".json");
    auto entries = fileSystem_.list(directory_);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (!names.contains(entry.name)) (void)fileSystem_.remove(directory_ + "/" + entry.name);
    }
}

std::optional<SessionCursorCache::Checkpoint> SessionCursorCache::load(std::string_view path,
                                                                       const FileStatus& log) const {
    const std::string file = fileURL(path);
    auto status = fileSystem_.status(file);
    if (!status || status->type != FileType::regular || status->size > maximumFileBytes) return std::nullopt;
    auto handle = fileSystem_.open(file);
    if (!handle) return std::nullopt;
    std::string envelope;
    if (!readWhole(**handle, status->size, envelope)) return std::nullopt;
    auto k = decode(envelope);
    if (!k) return std::nullopt;

    const FileTimestamp birth = log.birth.value_or(FileTimestamp{});
    if (k->version != 1 || k->path != path || k->agent != agent_ || k->parser->agent() != agent_) return std::nullopt;
    if (k->inode != log.inode || k->device != log.device || k->birthSeconds != birth.seconds ||
        k->birthNanos != static_cast<std::int64_t>(birth.nanoseconds)) {
        return std::nullopt;
    }
    if (k->offset > k->fileSize || k->fileSize > log.size) return std::nullopt;
    if (log.size == k->fileSize && k->modified != log.modified.date()) return std::nullopt;
    return k;
}

Result<SessionCursorCache::Fingerprint> SessionCursorCache::fingerprint(const File& file, std::uint64_t length) {
    const std::uint64_t n = std::min(length, fingerprintBlock);
    std::array<std::byte, 2 * fingerprintBlock> blocks{};
    const auto first = std::span(blocks).first(n);
    const auto second = std::span(blocks).subspan(n, n);
    if (!readExactly(file, 0, first) || !readExactly(file, length - n, second)) {
        return errnoError(EIO);
    }
    Fingerprint out;
    out.digest = crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(blocks.data()), 2 * n));
    out.bytesRead = 2 * n;
    return out;
}

} // namespace rede
