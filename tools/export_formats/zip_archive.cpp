#include "tools/export_formats/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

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
    case ZIP_SOURCE_OPEN:
        entry.position = 0;
        return 0;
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
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = entry.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&entry.error, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

ZipArchive::ZipArchive(const std::string& path) : path_(path) {
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string text = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw ExportError("cannot create " + path + ": " + text);
    }
}

ZipArchive::~ZipArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
    for (auto& entry : entries_) zip_error_fini(&entry->error);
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
