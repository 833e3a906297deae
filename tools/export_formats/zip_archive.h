// A zip archive written with libzip, its entries streamed: each entry's bytes
// are pulled from a callback while the archive is written, so no entry is
// ever held whole. Shared by the NumPy bundle and the sigrok session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace ostrel::export_formats {

class ZipArchive {
public:
    // Fills out with up to max bytes of the entry from position; returns how many.
    using ReadFn = std::function<std::size_t(uint64_t position, uint8_t* out, std::size_t max)>;

    // Creates (or truncates) the archive at path. ExportError on failure.
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();  // discards an archive not closed
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // An entry of exactly size bytes; its bytes are read when close() writes it.
    void add(const std::string& name, uint64_t size, ReadFn read, bool deflate = false);
    void add(const std::string& name, std::string bytes);

    // Writes every entry into the file at path, in large writes; rethrows the
    // first error a ReadFn threw, else ExportError with libzip's reason. The
    // file is written in place: give it a name that becomes the target only
    // once the archive is whole (an output set's reserved name).
    void close();

    struct Entry;   // the state of one entry's stream
    struct Output;  // the archive's file, as libzip writes it

private:
    std::string path_;
    std::unique_ptr<Output> output_;
    struct zip* archive_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace ostrel::export_formats
