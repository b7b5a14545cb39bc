/*
 * Stores parser states as files, one per log path, and hands them back when they still fit the
 * log. save wraps the JSON body and its SHA-256 in a base64 envelope and writes it atomically.
 * load reads that file into a scratch buffer of the thread, verifies the digest before parsing the
 * body, then compares the result with the log's status. Each failed step on the way back gives an
 * empty result. The fingerprint is computed separately, as it has to read the log itself.
 */
#include "kit/logs/session_cursor_cache.hpp"

#include "kit/logs/logs_log.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/base64_decoding.hpp"
#include "kit/platform/json_writer.hpp"
#include "kit/platform/path.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace rede {

namespace {

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 suffice and ec needs
// no check.
void appendInteger(std::string& out, auto value) {
    std::array<char, 24> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), end);
}

std::span<const std::byte> asBytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// False for a missing key as well as for a value of another type. A string_view obtained here
// points into the parser's buffer and is valid until its next parse.
template <typename T>
bool field(simdjson::dom::object object, std::string_view key, T& out) {
    return !object.at_key(key).get(out);
}

// Exactly out.size() bytes, or false.
bool decodeBase64(std::string_view text, std::span<std::uint8_t> out) {
    // Comparing the size first keeps a longer text from being written past the end of out.
    const auto size = base64::decodedSize(text);
    return size == out.size() && base64::decode(text, out.data());
}

// Reused by every checkpoint read on a thread: a warm start reads thousands.
struct DecodeScratch {
    simdjson::dom::parser json;
    std::string envelope;
    std::string body; // with room for simdjson's padding after the bytes

    // A rare huge checkpoint should not pin its buffers for the thread's life.
    void trim() {
        constexpr std::size_t keep = 4u << 20;
        if (envelope.capacity() > keep) envelope = std::string();
        if (body.capacity() > keep) body = std::string();
        if (json.capacity() > keep) json = simdjson::dom::parser();
    }
};

// One scratch per thread needs no lock, but a second decode on the same thread overwrites the
// bytes that views of the first point to, so decodes must not nest.
DecodeScratch& decodeScratch() {
    thread_local DecodeScratch scratch;
    return scratch;
}

// `out` gets `size` bytes and simdjson's padding behind them.
void resizePadded(std::string& out, std::size_t size) {
    // The padding is capacity and not size: hashing the string covers the bytes alone, while
    // simdjson, told below not to copy its input, may read past them.
    out.reserve(size + simdjson::SIMDJSON_PADDING);
    out.resize(size);
}

std::optional<SessionCursorCache::Checkpoint> decodePadded(DecodeScratch& scratch, std::string_view envelope);

// The envelope byte for byte as encode() writes it, its two strings taken
// where they lie: a warm start reads thousands, and parsing each twice shows.
// Without a backslash no string holds an escape, so the first quote after
// the body ends it; anything else, formatted otherwise, goes to the parser,
// which reads the same strings from any envelope this one accepts.
bool writtenEnvelope(std::string_view envelope, std::string_view& body, std::string_view& digest) {
    constexpr std::string_view head = "{\"body\":\"";
    constexpr std::string_view middle = "\",\"digest\":\"";
    constexpr std::string_view tail = "\"}";
    // Checking the length first keeps the subtraction below from wrapping. The fixed parts take 9
    // + 12 + 2 = 23 bytes, so an envelope of exactly 23 has an empty body and digest.
    if (envelope.size() < head.size() + middle.size() + tail.size() || !envelope.starts_with(head) ||
        !envelope.ends_with(tail) || envelope.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::string_view inner = envelope.substr(head.size(), envelope.size() - head.size() - tail.size());
    // For {"body":"QQ==","digest":"Zg=="} inner is QQ==","digest":"Zg==, the first quote is at 4,
    // and the digest starts at 4 + 12 = 16.
    const auto end = inner.find('"');
    if (end == std::string_view::npos || inner.compare(end, middle.size(), middle) != 0) return false;
    const std::string_view rest = inner.substr(end + middle.size());
    // Another quote means there is more than the two expected strings, which is left to the real
    // parser.
    if (rest.find('"') != std::string_view::npos) return false;
    body = inner.substr(0, end);
    digest = rest;
    return true;
}

bool readWhole(const File& file, std::uint64_t size, std::string& out) {
    resizePadded(out, size);
    std::uint64_t done = 0;
    while (done < size) {
        auto n = file.read(done, std::as_writable_bytes(std::span(out.data() + done, size - done)));
        // A read may return fewer bytes than asked for, hence the loop. Zero bytes before the end
        // means the file is shorter than its status said; giving up here also keeps the loop from
        // spinning.
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

// Fills the whole span from offset on, across short reads. An empty span succeeds without any
// read, which fingerprint relies on for length 0.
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
                                       const FileSystem& fileSystem, Diagnostics& diagnostics)
    : agent_(agent), fileSystem_(fileSystem), diagnostics_(diagnostics) {
    std::string key(rawValue(agent));
    // The separator keeps agent and root apart: without it "ab" with "c" and "a" with "bc" would
    // share a folder.
    key.push_back('\0');
    key.append(root);
    const auto digest = crypto::sha256(std::string_view(key));
    directory_ = joinPath(normalPath(base), crypto::hex(digest));
}

// Hashing gives a flat file name whatever slashes or length the path has. The name cannot be
// turned back into the path, so the body carries the path too and load compares it.
std::string SessionCursorCache::fileURL(std::string_view path) const {
    return joinPath(directory_, crypto::hex(crypto::sha256(path)) + ".json");
}

std::string SessionCursorCache::encode(const Checkpoint& k) {
    std::string body;
    body.reserve(512);
    body += "{\"version\":";
    appendInteger(body, k.version);
    body += ",\"rules\":";
    appendInteger(body, k.rules);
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
    // load compares this time for equality when the log has not grown, so the number must come
    // back from its text unchanged.
    appendJSONNumber(body, k.modified.sinceReference);
    body += ",\"fingerprint\":";
    appendJSONString(body, crypto::base64Encode(k.fingerprint));
    body += ",\"parser\":";
    // The checkpoint must have a parser; the pointer is followed without a check.
    k.parser->encode().serialize(body);
    body += '}';

    // The digest covers the JSON bytes before base64, so the reader has to decode the body before
    // it can verify it.
    const auto digest = crypto::sha256(std::string_view(body));
    std::string envelope = "{\"body\":\"";
    envelope += crypto::base64Encode(crypto::bytesOf(body));
    envelope += "\",\"digest\":\"";
    envelope += crypto::base64Encode(digest);
    envelope += "\"}";
    return envelope;
}

std::optional<SessionCursorCache::Checkpoint> SessionCursorCache::decode(std::string_view envelope) {
    DecodeScratch& scratch = decodeScratch();
    // The caller's bytes need not have padding behind them, so they are copied into a buffer that
    // does.
    resizePadded(scratch.envelope, envelope.size());
    std::memcpy(scratch.envelope.data(), envelope.data(), envelope.size());
    auto k = decodePadded(scratch, scratch.envelope);
    scratch.trim();
    return k;
}

namespace {

// `envelope` lies in a buffer with simdjson's padding behind it.
std::optional<SessionCursorCache::Checkpoint> decodePadded(DecodeScratch& scratch, std::string_view envelope) {
    using Checkpoint = SessionCursorCache::Checkpoint;
    simdjson::dom::parser& json = scratch.json;
    std::string_view bodyText;
    std::string_view digestText;
    if (!writtenEnvelope(envelope, bodyText, digestText)) {
        simdjson::dom::object outer;
        if (json.parse(envelope.data(), envelope.size(), false).get(outer)) return std::nullopt;
        if (!field(outer, "body", bodyText) || !field(outer, "digest", digestText)) return std::nullopt;
    }
    // Checkpoints hold no secrets: the fast decoder, not the constant-time one kept for keys.
    const auto bodySize = base64::decodedSize(bodyText);
    crypto::Digest digest{};
    if (!bodySize || !decodeBase64(digestText, digest)) return std::nullopt;
    std::string& body = scratch.body;
    resizePadded(body, *bodySize);
    if (!base64::decode(bodyText, reinterpret_cast<std::uint8_t*>(body.data()))) return std::nullopt;
    // A damaged body stops here, before its JSON is parsed or a parser state is built from it.
    if (crypto::sha256(std::string_view(body)) != digest) return std::nullopt;

    simdjson::dom::object object;
    // This second parse reuses the same parser and so invalidates bodyText and digestText if they
    // came from it; both are used up by now.
    if (json.parse(body.data(), body.size(), false).get(object)) return std::nullopt;
    Checkpoint k;
    std::string_view path;
    std::string_view agent;
    std::string_view fingerprint;
    double modified = 0;
    simdjson::dom::element parser;
    // Values are taken as they are: a checkpoint of another version whose fields still read well
    // is returned by decode and turned down by load.
    if (!field(object, "version", k.version) || !field(object, "path", path) || !field(object, "agent", agent) ||
        !field(object, "inode", k.inode) || !field(object, "device", k.device) ||
        !field(object, "birthSeconds", k.birthSeconds) || !field(object, "birthNanos", k.birthNanos) ||
        !field(object, "offset", k.offset) || !field(object, "fileSize", k.fileSize) ||
        !field(object, "modified", modified) || !field(object, "fingerprint", fingerprint) ||
        !field(object, "parser", parser)) {
        return std::nullopt;
    }
    auto parsedAgent = agentFromRawValue(agent);
    if (!parsedAgent || !decodeBase64(fingerprint, k.fingerprint) || !parser.is_object()) return std::nullopt;
    // Written only since parse rules were versioned: without it the state
    // was made under rules older than any numbered one.
    k.rules = 0;
    // An absent key leaves 0, an integer replaces it, and a value of any other type rejects the
    // checkpoint.
    if (simdjson::dom::element rules; !object.at_key("rules").get(rules) && rules.get(k.rules)) return std::nullopt;
    // Copied, because the view points into scratch memory that the next decode reuses.
    k.path = std::string(path);
    k.agent = *parsedAgent;
    k.modified = Date{modified};
    // A parser state that cannot be decoded is reported by an exception; here it becomes an
    // ordinary miss and the log is read from the start.
    try {
        k.parser = std::make_shared<SessionLogParser>(SessionLogParser::decode(parser));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return k;
}

} // namespace

std::size_t SessionCursorCache::save(const Checkpoint& checkpoint) const {
    std::string envelope;
    try {
        envelope = encode(checkpoint);
    } catch (const std::exception&) {
        return 0;
    }
    // load refuses files above the same limit, so writing one would only waste disk space.
    if (envelope.size() > maximumFileBytes) return 0;
    // A checkpoint torn by a crash fails its digest and costs a re-read, so it
    // is not worth an fsync.
    std::error_code error = fileSystem_.createDirectories(directory_);
    if (!error) error = fileSystem_.writeAtomically(fileURL(checkpoint.path), asBytes(envelope), Durability::relaxed);
    // exchange hands back the outcome of the previous write. For fail, fail, success, fail it
    // returns false, true, true, false, so the first and the last failure are warned of.
    const bool told = writeFailing_.exchange(bool(error), std::memory_order_relaxed);
    if (!error) return envelope.size();
    if (!told) {
        diagnostics_.warning(logsLog) << "cannot write parse checkpoints in" << directory_
                                      << "(" + error.message() + ")";
    }
    return 0;
}

void SessionCursorCache::prune(const std::unordered_set<std::string>& keeping) const {
    // Names cannot be mapped back to paths, so the kept paths are hashed forward and compared by
    // file name. An empty set removes every entry.
    std::unordered_set<std::string> names;
    names.reserve(keeping.size());
    for (const auto& path : keeping) names.insert(crypto::hex(crypto::sha256(std::string_view(path))) + ".json");
    auto entries = fileSystem_.list(directory_);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (!names.contains(entry.name)) (void)fileSystem_.remove(joinPath(directory_, entry.name));
    }
}

std::optional<SessionCursorCache::Checkpoint> SessionCursorCache::load(std::string_view path,
                                                                       const FileStatus& log) const {
    // Opening refuses a symbolic link, and the open file's status then gives
    // type and size: one path lookup instead of two.
    auto handle = fileSystem_.open(fileURL(path));
    if (!handle) return std::nullopt;
    auto status = (*handle)->status();
    // Checking the size before reading bounds how far the thread's buffer can grow.
    if (!status || status->type != FileType::regular || status->size > maximumFileBytes) return std::nullopt;
    DecodeScratch& scratch = decodeScratch();
    std::optional<Checkpoint> k;
    if (readWhole(**handle, status->size, scratch.envelope)) k = decodePadded(scratch, scratch.envelope);
    scratch.trim();
    if (!k) return std::nullopt;
    k->bytes = status->size;

    const FileTimestamp birth = log.birth.value_or(FileTimestamp{});
    // The exchange stands last, so the flag is set only when there is something to tell: of a
    // thousand outdated checkpoints, the first one warns.
    if (k->rules != parseRulesRevision && k->version == 1 && !toldRules_.exchange(true, std::memory_order_relaxed)) {
        diagnostics_.warning(logsLog) << "parse checkpoints in" << directory_ << "were made under parse rules"
                                      << k->rules << "(now " + std::to_string(parseRulesRevision) + "):"
                                      << "their logs are read again from the start";
    }
    if (k->version != 1 || k->rules != parseRulesRevision || k->path != path || k->agent != agent_ ||
        k->parser->agent() != agent_)
        return std::nullopt;
    // An inode number can be given to a new file once the old one is deleted; the birth time tells
    // the two apart. A missing birth time compares as 0 and 0.
    if (k->inode != log.inode || k->device != log.device || k->birthSeconds != birth.seconds ||
        k->birthNanos != static_cast<std::int64_t>(birth.nanoseconds)) {
        return std::nullopt;
    }
    // A log may have grown but not shrunk: with offset 90 and fileSize 100, a log of 150 bytes
    // passes and one of 80 does not.
    if (k->offset > k->fileSize || k->fileSize > log.size) return std::nullopt;
    // At equal size a different time means the log was written to without growing. A larger log is
    // expected to have a newer time, so its time is not compared.
    if (log.size == k->fileSize && k->modified != log.modified.date()) return std::nullopt;
    return k;
}

Result<SessionCursorCache::Fingerprint> SessionCursorCache::fingerprint(const File& file, std::uint64_t length) {
    // For length 10000 the blocks are bytes 0 to 4095 and 5904 to 9999. For length 100 both are
    // bytes 0 to 99, and 200 bytes are hashed.
    const std::uint64_t n = std::min(length, fingerprintBlock);
    std::array<std::byte, 2 * fingerprintBlock> blocks{};
    const auto first = std::span(blocks).first(n);
    // The second block starts at n, not at fingerprintBlock, so the 2 * n hashed bytes lie
    // together without unused zeros between them.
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
