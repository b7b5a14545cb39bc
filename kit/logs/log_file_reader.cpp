#include "kit/logs/log_file_reader.hpp"

#include "kit/logs/json_line_reader.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/path.hpp"
#include "kit/platform/result.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

namespace rede {

namespace {

int errnoOf(std::error_code error) { return error.value() ? error.value() : EIO; }

// One window per thread, as big as the longest line read on it needed:
// logs read one after another on a worker reuse it without growing it again.
LineWindow& threadWindow() {
    // The longest line kept, the read that completes it and the spare bytes.
    constexpr auto largest = static_cast<std::size_t>(JSONLineBuffer::observerMaximumLineBytes) +
                             LogFileReader::chunkBytes + JSONLineBuffer::padding;
    thread_local LineWindow window(JSONLineBuffer::padding, LineWindow::defaultCapacity, largest);
    return window;
}

std::uint64_t hashOf(std::span<const std::byte> bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Fills `into` from `offset`; false when the file ends first. A read error is thrown.
bool readWhole(const File& file, std::uint64_t offset, std::span<std::byte> into) {
    std::size_t have = 0;
    while (have < into.size()) {
        auto got = file.read(offset + have, into.subspan(have));
        if (!got) throw LogFileError(LogFileError::Kind::other, errnoOf(got.error()));
        if (*got == 0) return false;
        have += *got;
    }
    return true;
}

crypto::Digest digestOf(std::span<const std::byte> bytes) {
    return crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace

void LogFileReader::fitThreadMemory(std::uint64_t bytes) {
    threadWindow().fit(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX / 2)));
}

void LogFileReader::releaseThreadMemory() {
    threadWindow().releaseMemory();
    JSONLineReader::releaseMemory();
}

LogFileError LogFileError::fromErrno(int errnoValue) {
    return LogFileError(isPermissionDenied(errnoValue) ? Kind::permission : Kind::other, errnoValue);
}

LogFileReader::LogFileReader(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache,
                             LogReadMetrics& metrics, std::function<bool()> stopRequested)
    : agent_(agent), fileSystem_(fileSystem), cache_(cache), metrics_(metrics),
      stopRequested_(std::move(stopRequested)) {}

LogFileCursor LogFileReader::freshCursor(const std::string& path, const FileStatus& status) const {
    LogFileCursor cursor;
    cursor.identity = status.identity();
    cursor.modified = status.modified.date();
    cursor.parser = std::make_shared<SessionLogParser>(agent_, stem(lastComponent(path)));
    return cursor;
}

LogFileReader::Outcome LogFileReader::readFile(const std::string& path, Files& files, const FileStatus* listed) {
    // A listing's status serves a log neither read nor at rest.
    if (listed && !files.contains(path) && !resting_.contains(path)) return read(path, files, *listed);
    const Result<FileStatus> current = fileSystem_.status(path);
    if (!current) throw LogFileError::fromErrno(errnoOf(current.error()));
    return read(path, files, *current);
}

LogFileReader::Outcome LogFileReader::readFileWithStatus(const std::string& path, Files& files,
                                                         const FileStatus& current) {
    return read(path, files, current);
}

LogFileReader::Outcome LogFileReader::read(const std::string& path, Files& files, const FileStatus& current) {
    if (current.type != FileType::regular) return Outcome::done;
    const auto known = files.find(path);
    if (known == files.end() && !resting_.empty()) {
        if (const auto resting = resting_.find(path); resting != resting_.end()) {
            const RestingLog& log = resting->second;
            if (log.identity == current.identity() && log.size == current.size &&
                log.modified == current.modified.date()) {
                return Outcome::done;
            }
            resting_.erase(resting);
        }
    }
    if (known != files.end()) {
        const LogFileCursor& cursor = known->second;
        if (cursor.identity == current.identity() && cursor.offset == current.size &&
            cursor.modified == current.modified.date()) {
            return Outcome::done;
        }
    }

    auto opened = fileSystem_.open(path);
    if (!opened) throw LogFileError::fromErrno(errnoOf(opened.error()));
    const File& file = **opened;
    auto status = file.status();
    if (!status || status->type != FileType::regular) return Outcome::done;
    const FileIdentity identity = status->identity();
    const Date modified = status->modified.date();
    const std::uint64_t size = status->size;

    if (cache_ && !files.contains(path)) restore(path, file, *status, files);

    auto [entry, created] = files.try_emplace(path);
    LogFileCursor& cursor = entry->second;
    if (created) cursor = freshCursor(path, *status);
    bool continues =
        cursor.identity == identity && (cursor.offset < size || (cursor.offset == size && cursor.modified == modified));
    // Growth alone does not make an append: the same inode may hold a log
    // written again from its start, or, without birth times, a new file.
    if (continues && cursor.offset > 0 && cursor.offset < size &&
        (!tailStillThere(file, cursor) || !headStillThere(file, cursor))) {
        continues = false;
    }
    if (!continues) cursor = freshCursor(path, *status);
    if (cursor.offset == 0) tail_.clear();
    if (cursor.offset == size) return Outcome::done;

    // Below tailBytes the tail holds every byte consumed, the head among them.
    head_.clear();
    if (cursor.offset < tailBytes) head_ = tail_;
    auto keepDigests = [&] {
        cursor.tail = digestOf(tail_);
        if (head_.size() == tailBytes) cursor.head = hashOf(head_);
    };
    Outcome outcome = Outcome::done;
    try {
        outcome = readOn(file, size, cursor);
    } catch (...) {
        keepDigests();
        throw;
    }
    keepDigests();
    if (outcome == Outcome::interrupted) return outcome;
    cursor.buffer.releaseIdleMemory();
    cursor.modified = modified;

    if (cache_) saveCheckpoint(path, file, *status, cursor, true);
    return Outcome::done;
}

// Reads from the cursor's offset to `size`, feeding whole lines to its parser.
LogFileReader::Outcome LogFileReader::readOn(const File& file, std::uint64_t size, LogFileCursor& cursor) {
    // Offset and line buffer advance together, read by read, in the stored
    // cursor: whatever happens next, no consumed line reaches the parser twice.
    // The unfinished line lives in the window while reading and goes back to
    // the cursor's buffer however the reading ends.
    LineWindow& window = threadWindow();
    std::string& pending = cursor.buffer.pending;
    if (!pending.empty()) {
        std::memcpy(window.room(pending.size()).data(), pending.data(), pending.size());
        window.commit(pending.size());
        pending.clear();
    }
    struct GiveBack {
        LineWindow& window;
        std::string& pending;
        ~GiveBack() {
            const auto held = window.held();
            pending.assign(reinterpret_cast<const char*>(held.data()), held.size());
            window.clear();
        }
    } giveBack{window, pending};
    while (cursor.offset < size) {
        if (stopRequested_ && stopRequested_()) return Outcome::interrupted;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - cursor.offset, chunkBytes));
        const std::span<std::uint8_t> room = window.room(want);
        auto got = file.read(cursor.offset, std::as_writable_bytes(room));
        if (!got) throw LogFileError(LogFileError::Kind::other, errnoOf(got.error()));
        if (*got == 0) break;
        cursor.offset += *got;
        metrics_.parsedBytes += *got;
        const auto consumed = std::as_bytes(room.first(*got));
        keepTail(consumed);
        if (head_.size() < tailBytes && cursor.offset - *got < tailBytes) {
            const std::size_t more = std::min(tailBytes - head_.size(), consumed.size());
            head_.insert(head_.end(), consumed.begin(), consumed.begin() + static_cast<std::ptrdiff_t>(more));
        }
        const std::size_t carried = window.held().size();
        window.commit(*got);
        SessionLogParser& parser = *cursor.parser;
        window.keepLast(cursor.buffer.appendInPlace(window.held(), carried,
                                                    [&parser](std::string_view line) { parser.consumePadded(line); }));
    }
    return Outcome::done;
}

// Reads the bytes before the cursor's offset into `tail_` and compares them
// with what was consumed there. A read error is thrown like any other.
bool LogFileReader::tailStillThere(const File& file, LogFileCursor& cursor) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(cursor.offset, tailBytes));
    tail_.resize(n);
    if (!readWhole(file, cursor.offset - n, tail_)) return false; // shorter than the offset by now
    // Not counted in validationBytes: that counter is the checkpoints' cost alone.
    if (cursor.tail) return digestOf(tail_) == *cursor.tail;
    // Short by now, or unreadable: read from the start, as for any log not the one seen.
    auto print = SessionCursorCache::fingerprint(file, cursor.offset);
    if (!print) return false;
    return print->digest == cursor.restoredFingerprint;
}

// The first tailBytes bytes of a log consumed past them, compared with what
// was consumed there; not counted in validationBytes either. A cursor resumed
// from a checkpoint has no digest of them yet: its fingerprint has just
// vouched for them.
bool LogFileReader::headStillThere(const File& file, LogFileCursor& cursor) {
    if (cursor.offset <= tailBytes) return true; // the tail covered them
    head_.resize(tailBytes);
    if (!readWhole(file, 0, head_)) return false;
    const auto hash = hashOf(head_);
    if (!cursor.head) cursor.head = hash;
    return hash == *cursor.head;
}

void LogFileReader::keepTail(std::span<const std::byte> consumed) {
    if (consumed.size() >= tailBytes) {
        tail_.assign(consumed.end() - tailBytes, consumed.end());
        return;
    }
    const std::size_t keep = std::min(tail_.size(), tailBytes - consumed.size());
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
    tail_.insert(tail_.end(), consumed.begin(), consumed.end());
}

void LogFileReader::rest(const std::string& path, const LogFileCursor& cursor, Date lastFinish) {
    resting_.insert_or_assign(path, RestingLog{cursor.identity, cursor.offset, cursor.modified, lastFinish});
}

std::unordered_set<std::string> LogFileReader::wake(Date since) {
    std::unordered_set<std::string> woken;
    for (auto it = resting_.begin(); it != resting_.end();) {
        if (it->second.lastFinish >= since) {
            woken.insert(it->first);
            it = resting_.erase(it);
        } else {
            ++it;
        }
    }
    return woken;
}

void LogFileReader::dropResting(const std::function<bool(const std::string&)>& keep) {
    std::erase_if(resting_, [&](const auto& entry) { return !keep(entry.first); });
}

bool LogFileReader::restore(const std::string& path, const File& file, const FileStatus& status, Files& files) {
    auto checkpoint = cache_->load(path, status);
    if (!checkpoint) return false;
    auto print = SessionCursorCache::fingerprint(file, checkpoint->offset);
    if (!print) return false;
    metrics_.validationBytes += print->bytesRead;
    if (print->digest != checkpoint->fingerprint || !checkpoint->parser->isConsistent()) return false;

    LogFileCursor cursor;
    cursor.identity = status.identity();
    cursor.offset = checkpoint->offset;
    cursor.modified = checkpoint->modified;
    cursor.parser = std::move(checkpoint->parser);
    cursor.saved = LogFileCursor::SavedCheckpoint{checkpoint->offset, checkpoint->fileSize, checkpoint->modified};
    cursor.savedBytes = checkpoint->bytes;
    cursor.restoredFingerprint = print->digest;
    files.insert_or_assign(path, std::move(cursor));
    ++metrics_.cacheHits;
    return true;
}

void LogFileReader::saveDeferred(const std::string& path, Files& files) {
    const auto known = files.find(path);
    if (!cache_ || known == files.end()) return;
    LogFileCursor& cursor = known->second;
    auto opened = fileSystem_.open(path);
    if (!opened) return;
    const auto status = (*opened)->status();
    if (!status || status->type != FileType::regular || status->identity() != cursor.identity ||
        status->size != cursor.offset || status->modified.date() != cursor.modified) {
        return;
    }
    saveCheckpoint(path, **opened, *status, cursor, false);
}

void LogFileReader::saveCheckpoint(const std::string& path, const File& file, const FileStatus& status,
                                   LogFileCursor& cursor, bool throttled) {
    const std::uint64_t committed = cursor.offset - cursor.buffer.uncommittedBytes;
    const LogFileCursor::SavedCheckpoint fits{committed, status.size, status.modified.date()};
    // The checkpoint on disk would be written again unchanged: a warm start
    // reads the unfinished last line of every such log again.
    if (cursor.saved == fits) return;
    if (throttled && throttle_ && !throttle_->admit(path)) return;
    auto again = file.status();
    if (!again || again->size != status.size || !(again->modified == status.modified)) return;
    auto print = SessionCursorCache::fingerprint(file, committed);
    if (!print) return;
    metrics_.validationBytes += print->bytesRead;

    const FileTimestamp birth = status.birth.value_or(FileTimestamp{});
    SessionCursorCache::Checkpoint checkpoint;
    checkpoint.path = path;
    checkpoint.agent = agent_;
    checkpoint.inode = status.inode;
    checkpoint.device = status.device;
    checkpoint.birthSeconds = birth.seconds;
    checkpoint.birthNanos = birth.nanoseconds;
    checkpoint.offset = committed;
    checkpoint.fileSize = status.size;
    checkpoint.modified = status.modified.date();
    checkpoint.fingerprint = print->digest;
    checkpoint.parser = cursor.parser;
    const std::size_t bytes = cache_->save(checkpoint);
    cursor.saved = fits;
    cursor.savedBytes = bytes;
    if (throttle_) throttle_->saved(path, bytes);
}

} // namespace rede
