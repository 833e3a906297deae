#include "tools/export_formats/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/export_formats/export_writer.h"

namespace ostrel::export_formats {

struct ZipArchive::Entry {
    uint64_t size = 0;
    ReadFn read;
    std::string bytes;  // entries given whole
    uint64_t position = 0;
    std::exception_ptr failure;
    zip_error_t error{};
};

namespace {

zip_int64_t entryCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& entry = *static_cast<ZipArchive::Entry*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: entry.position = 0; return 0;
        case ZIP_SOURCE_READ: {
            const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(length, entry.size - entry.position));
            if (wanted == 0) return 0;
            std::size_t got = 0;
            try {
                got = entry.read ? entry.read(entry.position, static_cast<uint8_t*>(data), wanted)
                                 : (std::memcpy(data, entry.bytes.data() + entry.position, wanted), wanted);
            } catch (...) {
                if (!entry.failure) entry.failure = std::current_exception();
                zip_error_set(&entry.error, ZIP_ER_READ, 0);
                return -1;
            }
            entry.position += got;
            return static_cast<zip_int64_t>(got);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = entry.size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&entry.error, data, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

// The archive's file, which libzip writes through this source. libzip hands
// over each entry in 8 KiB pieces; written as they came they cost a system
// call each, so they are gathered in large pieces. A thread of its own writes
// the pieces, in the order they were made, while the next is gathered: the
// kernel's copy overlaps libzip's copy and CRC. libzip's going back to an
// entry's header is a small piece of its own in the same order, so it never
// waits for the data before it. The file is written in place: the path is the
// caller's (the output set's reserved name), so no temporary file of libzip's
// own can outlive an interrupted write.
struct ZipArchive::Output {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> pending;  // bytes to be written at pendingAt
    uint64_t pendingAt = 0;
    uint64_t length = 0;  // the file's length once pending is written
    zip_error_t error{};

    static constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
    static constexpr std::size_t kQueuedBytes = 2 * kPieceBytes;  // at most, beside pending

    struct Piece {
        std::vector<uint8_t> bytes;
        uint64_t at;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> queue;
    std::size_t queuedBytes = 0;              // in queue and in the piece being written
    std::vector<std::vector<uint8_t>> spare;  // written pieces' buffers, for new pieces
    bool ending = false;
    int writeErrno = 0;  // the first failed write's errno (EIO for a write that wrote nothing)
    std::thread writer;

    ~Output() { stopWriter(); }

    bool fail(int zipError, int systemError) {
        zip_error_set(&error, zipError, systemError);
        return false;
    }

    static int writeAll(int descriptor, const std::vector<uint8_t>& bytes, uint64_t at) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n =
                ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || ending; });
            if (queue.empty()) return;
            Piece piece = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // After a failure nothing more is written: the archive is given up.
            const int failure = writeErrno == 0 ? writeAll(fd, piece.bytes, piece.at) : 0;
            lock.lock();
            if (writeErrno == 0) writeErrno = failure;
            queuedBytes -= piece.bytes.capacity();
            if (piece.bytes.capacity() >= kPieceBytes && spare.empty()) {
                piece.bytes.clear();
                spare.push_back(std::move(piece.bytes));
            }
            changed.notify_all();
        }
    }

    // Hands pending to the writer thread (or, with none to be had, writes
    // it here) and starts an empty piece after it; false, the error set, once
    // a write failed.
    bool flush() {
        if (!pending.empty()) {
            if (!writer.joinable()) {
                try {
                    writer = std::thread([this] { serve(); });
                } catch (const std::system_error&) {
                    const int failure = writeAll(fd, pending, pendingAt);
                    if (failure != 0) return fail(ZIP_ER_WRITE, failure);
                    pendingAt += pending.size();
                    pending.clear();
                    return true;
                }
            }
            // A small piece (an entry's header, written again) is copied, so
            // pending keeps its buffer.
            const bool small = pending.size() < kPieceBytes / 64;
            std::vector<uint8_t> bytes = small ? std::vector<uint8_t>(pending) : std::move(pending);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return queuedBytes <= kQueuedBytes || writeErrno != 0; });
            const uint64_t at = pendingAt;
            pendingAt += bytes.size();
            queuedBytes += bytes.capacity();
            queue.push_back({std::move(bytes), at});
            if (!small) {
                pending = std::vector<uint8_t>();
                if (!spare.empty()) {
                    pending = std::move(spare.back());
                    spare.pop_back();
                }
            }
            pending.clear();
            pending.reserve(kPieceBytes);
            changed.notify_all();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        return writeErrno == 0 || fail(ZIP_ER_WRITE, writeErrno);
    }

    // Everything written, or false with the error set.
    bool drain() {
        if (!flush()) return false;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return queuedBytes == 0 || writeErrno != 0; });
        return writeErrno == 0 || fail(ZIP_ER_WRITE, writeErrno);
    }

    void stopWriter() {
        if (!writer.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        changed.notify_all();
        writer.join();
    }

    uint64_t position() const { return pendingAt + pending.size(); }
    void closeFile() {
        stopWriter();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

namespace {

zip_int64_t outputCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& out = *static_cast<ZipArchive::Output*>(state);
    switch (command) {
        case ZIP_SOURCE_STAT:
            // No archive to read: libzip starts a new one.
            zip_error_set(&out.error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_BEGIN_WRITE:
            out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (out.fd < 0) return out.fail(ZIP_ER_OPEN, errno) ? 0 : -1;
            out.pending.reserve(ZipArchive::Output::kPieceBytes);
            out.pendingAt = out.length = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (out.pending.size() + length > ZipArchive::Output::kPieceBytes && !out.flush()) return -1;
            out.pending.insert(out.pending.end(), bytes, bytes + length);
            out.length = std::max(out.length, out.position());
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            if (!out.flush()) return -1;
            const zip_int64_t to = zip_source_seek_compute_offset(out.position(), out.length, data, length, &out.error);
            if (to < 0) return -1;
            out.pendingAt = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(out.position());
        case ZIP_SOURCE_COMMIT_WRITE: {
            if (!out.drain()) return -1;
            out.stopWriter();
            const int closed = ::close(out.fd);
            out.fd = -1;
            return closed == 0 || out.fail(ZIP_ER_CLOSE, errno) ? 0 : -1;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE: out.closeFile(); return 0;
        case ZIP_SOURCE_REMOVE:
            return ::unlink(out.path.c_str()) == 0 || errno == ENOENT || out.fail(ZIP_ER_REMOVE, errno) ? 0 : -1;
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&out.error, data, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:  // reading: a new archive is never read
            zip_error_set(&out.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

ZipArchive::ZipArchive(const std::string& path) : path_(path), output_(std::make_unique<Output>()) {
    output_->path = path;
    zip_error_init(&output_->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(outputCallback, output_.get(), &error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) zip_source_free(source);
    }
    if (archive_ == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ExportError("cannot create " + path + ": " + text);
    }
    zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
    for (auto& entry : entries_) zip_error_fini(&entry->error);
    output_->closeFile();
    zip_error_fini(&output_->error);
}

void ZipArchive::add(const std::string& name, uint64_t size, ReadFn read, bool deflate) {
    auto entry = std::make_unique<Entry>();
    entry->size = size;
    entry->read = std::move(read);
    zip_error_init(&entry->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(entryCallback, entry.get(), &error);
    zip_error_fini(&error);
    if (source == nullptr) throw ExportError("cannot add " + name + " to " + path_ + ": out of memory");
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        throw ExportError("cannot add " + name + " to " + path_ + ": " + zip_strerror(archive_));
    }
    const auto method = deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), method, 0) != 0)
        throw ExportError("cannot set the compression of " + name + ": " + zip_strerror(archive_));
    entries_.push_back(std::move(entry));
}

void ZipArchive::add(const std::string& name, std::string bytes) {
    const uint64_t size = bytes.size();
    add(name, size, ReadFn{});
    entries_.back()->bytes = std::move(bytes);
}

void ZipArchive::close() {
    if (zip_close(archive_) == 0) {
        archive_ = nullptr;
        return;
    }
    const std::string reason = zip_strerror(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    for (const auto& entry : entries_)
        if (entry->failure) std::rethrow_exception(entry->failure);
    throw ExportError("cannot write " + path_ + ": " + reason);
}

}  // namespace ostrel::export_formats
