// MATLAB through libmatio: per channel a column vector "CH1" (double values,
// or uint8 codes when raw) and a struct "CH1_info" with its scaling and time
// base; "export_info" holds the family, the source file and the window. The
// structs' fields are in the order of their names in both versions, since a
// 7.3 reader lists an HDF5 group's members by name.
// Version 5 by default while every channel's variable fits 2 GiB (MATLAB's
// bound for a version 5 variable), else 7.3 (HDF5-based); --mat-version
// chooses. libmatio writes a version 5 variable from memory in one call, so
// the structs are written by libmatio and each channel's matrix is then
// appended to the file here, streamed in large writes (deflated into a
// compressed element with --compress). 7.3 variables go through libmatio,
// appended piece by piece.
#include <fcntl.h>
#include <matio.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <utility>
#include <vector>

#include "tools/common/utf8.h"
#include "tools/export_formats/hdf5_quiet_errors.h"
#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"

namespace ostrel::export_formats {
namespace {

// A version 5 variable's element, tag included, stays below 2 GiB.
constexpr uint64_t kVersion5MaxBytes = (uint64_t{1} << 31) - 1;
// The bytes of one write of a streamed version 5 matrix.
constexpr std::size_t kStreamBytes = std::size_t{8} << 20;

struct MatCloser {
    void operator()(mat_t* mat) const noexcept { Mat_Close(mat); }
};
struct VarFreer {
    void operator()(matvar_t* var) const noexcept { Mat_VarFree(var); }
};
using Var = std::unique_ptr<matvar_t, VarFreer>;

// A field of a struct: libmatio copies the value (flags 0).
struct Field {
    const char* name;
    matvar_t* value;
};

Field number(const char* name, double value) {
    size_t dims[2] = {1, 1};
    return {name, Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &value, 0)};
}

// Text as MATLAB's char holds it, UTF-16 code units (8-bit char data would be
// taken as UTF-8 and read back with another length). A character beyond
// U+FFFF becomes U+FFFD: readers take a surrogate pair as one character of two
// elements and refuse the array.
std::u16string matText(const std::string& value) {
    std::u16string units = ostrel::tools::utf16(value);
    std::u16string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        out += pair ? u'\uFFFD' : units[i];
        i += pair ? 1 : 0;
    }
    return out;
}

// Whether the text keeps every byte of value.
bool matTextIsExact(const std::string& value) {
    return ostrel::tools::isValidUtf8(value) && matText(value) == ostrel::tools::utf16(value);
}

Field text(const char* name, const std::string& value) {
    std::u16string units = matText(value);
    size_t dims[2] = {1, units.size()};
    return {name, Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF16, 2, dims, units.data(), 0)};
}

// Bytes as they are, a uint8 row.
Field bytes(const char* name, const std::string& value) {
    size_t dims[2] = {1, value.size()};
    return {name, Mat_VarCreate(nullptr, MAT_C_UINT8, MAT_T_UINT8, 2, dims, const_cast<char*>(value.data()), 0)};
}

// Why a write of libmatio failed: version 7.3 writes through libhdf5, which says.
std::string matFailureReason(const std::string& path) {
    const std::string reason = hdf5FailureReason();
    return reason.empty() ? writeFailureCause(path) : reason;
}

// A 1x1 struct of the fields, written as a variable; it owns the field values.
void writeStruct(mat_t* mat, const std::string& name, const std::vector<Field>& fields, const std::string& path) {
    std::vector<Var> owned;
    std::vector<const char*> names;
    for (const auto& f : fields) {
        owned.emplace_back(f.value);
        names.push_back(f.name);
    }
    size_t dims[2] = {1, 1};
    Var var(Mat_VarCreateStruct(name.c_str(), 2, dims, names.data(), static_cast<unsigned>(names.size())));
    if (!var) throw ExportError("cannot make " + name);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!owned[i]) throw ExportError("cannot make " + name + "." + fields[i].name);
        Mat_VarSetStructFieldByName(var.get(), fields[i].name, 0, owned[i].release());
    }
    if (Mat_VarWrite(mat, var.get(), MAT_COMPRESSION_NONE) != 0)
        throw ExportError("cannot write " + name + " to " + path + ": " + matFailureReason(path));
}

// libmatio does not report a failed write of a version 5 file (a full disk
// passes unseen), so the file is read back, every variable whole: each is at
// most kVersion5MaxBytes, and a short one fails to read.
void verifyVersion5(const std::string& path, std::size_t variables) {
    std::unique_ptr<mat_t, MatCloser> mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    std::size_t found = 0;
    if (mat)
        while (Var var{Mat_VarReadNext(mat.get())}) ++found;
    if (!mat || found != variables)
        throw ExportError("cannot write " + path + ": " + writeFailureCause(path) + "; it holds " +
                          std::to_string(found) + " of its " + std::to_string(variables) + " variables");
}

uint64_t padded8(uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// The bytes of a version 5 matrix element of a column of count elements.
uint64_t matrixElementBytes(const std::string& name, int64_t count, uint64_t width) {
    return 8 + 16 + 16 + 8 + padded8(name.size()) + 8 + padded8(static_cast<uint64_t>(count) * width);
}

// Appends bytes to a file, every write checked; deflated into a version 5
// compressed element when asked.
class Version5Appender {
public:
    Version5Appender(const std::string& path, const std::string& what, bool compress)
        // Not O_APPEND: the compressed element's size is written back into its tag.
        : path_(path), what_(what), compress_(compress), fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ::lseek(fd_, 0, SEEK_END) < 0) fail(std::strerror(errno));
        buffer_.reserve(kStreamBytes);
        if (compress_) {
            if (deflateInit(&zip_, Z_DEFAULT_COMPRESSION) != Z_OK) fail("zlib cannot start");
            zipping_ = true;
            start_ = ::lseek(fd_, 0, SEEK_END);
            const uint32_t tag[2] = {15, 0};  // miCOMPRESSED; its size once known
            put(tag, sizeof tag);
        }
    }
    ~Version5Appender() {
        if (zipping_) deflateEnd(&zip_);
        if (fd_ >= 0) ::close(fd_);
    }
    Version5Appender(const Version5Appender&) = delete;
    Version5Appender& operator=(const Version5Appender&) = delete;

    void add(const void* data, std::size_t size) {
        if (!compress_) return put(data, size);
        zip_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zip_.avail_in = static_cast<uInt>(size);
        deflateAll(Z_NO_FLUSH);
    }
    void finish() {
        if (compress_) {
            deflateAll(Z_FINISH);
            flush();
            const uint64_t size = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END) - start_) - 8;
            if (size > UINT32_MAX) fail("the compressed variable exceeds 4 GiB");
            const uint32_t bytes = static_cast<uint32_t>(size);
            // A compressed element is not padded: readers take the next element right after it.
            if (::pwrite(fd_, &bytes, 4, start_ + 4) != 4) fail(std::strerror(errno));
        }
        flush();
        if (::close(std::exchange(fd_, -1)) != 0) fail(std::strerror(errno));
    }

private:
    [[noreturn]] void fail(const std::string& reason) const {
        throw ExportError("cannot write " + what_ + " to " + path_ + ": " + reason);
    }
    void put(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const std::size_t n = std::min(size, kStreamBytes - buffer_.size());
            buffer_.insert(buffer_.end(), bytes, bytes + n);
            bytes += n;
            size -= n;
            if (buffer_.size() == kStreamBytes) flush();
        }
    }
    void flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? std::strerror(errno) : "nothing written");
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }
    void deflateAll(int mode) {
        uint8_t out[1 << 16];
        int result = Z_OK;
        do {
            zip_.next_out = out;
            zip_.avail_out = sizeof out;
            result = deflate(&zip_, mode);
            if (result == Z_STREAM_ERROR) fail("zlib failed");
            put(out, sizeof out - zip_.avail_out);
        } while (zip_.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
    }

    std::string path_, what_;
    bool compress_;
    int fd_;
    z_stream zip_{};
    bool zipping_ = false;
    off_t start_ = 0;
    std::vector<uint8_t> buffer_;
};

// One channel as a version 5 matrix element, appended to the file in pieces.
void appendVersion5Column(const std::string& path, const ExportDescription& d, std::size_t c, SampleSource& source,
                          const WriteOptions& o) {
    const auto& ch = d.channels[c];
    const uint64_t width = d.rawCodes ? 1 : 8;
    Version5Appender out(path, ch.name, d.compress);
    const uint64_t element = matrixElementBytes(ch.name, ch.count, width);
    const uint32_t mxClass = d.rawCodes ? 9 : 6;   // mxUINT8_CLASS, mxDOUBLE_CLASS
    const uint32_t dataType = d.rawCodes ? 2 : 9;  // miUINT8, miDOUBLE
    const uint32_t header[] = {14,
                               static_cast<uint32_t>(element - 8),  // miMATRIX
                               6,
                               8,
                               mxClass,
                               0,  // array flags
                               5,
                               8,
                               static_cast<uint32_t>(ch.count),
                               1,  // dimensions: count x 1
                               1,
                               static_cast<uint32_t>(ch.name.size())};  // name, miINT8
    out.add(header, sizeof header);
    const uint64_t zeros = 0;
    out.add(ch.name.data(), ch.name.size());
    out.add(&zeros, padded8(ch.name.size()) - ch.name.size());
    const uint32_t dataTag[] = {dataType, static_cast<uint32_t>(static_cast<uint64_t>(ch.count) * width)};
    out.add(dataTag, sizeof dataTag);

    const ValueTable table = valueTable(ch);
    std::vector<uint8_t> codes;
    std::vector<double> values;
    forEachPiece(ch.count, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        codes.resize(n);
        source.read(c, offset, codes.data(), n);
        if (d.rawCodes) {
            out.add(codes.data(), n);
        } else {
            values.resize(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = table[codes[i]];
            out.add(values.data(), n * sizeof(double));
        }
        if (o.progress) o.progress(n);
    });
    const uint64_t dataBytes = static_cast<uint64_t>(ch.count) * width;
    out.add(&zeros, padded8(dataBytes) - dataBytes);
    out.finish();
}

// One channel as a 7.3 variable, appended by libmatio piece by piece.
void appendVersion73Column(mat_t* mat, const std::string& path, const ExportDescription& d, std::size_t c,
                           SampleSource& source, const WriteOptions& o) {
    const auto& ch = d.channels[c];
    const auto compression = d.compress ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
    const auto classType = d.rawCodes ? MAT_C_UINT8 : MAT_C_DOUBLE;
    const auto dataType = d.rawCodes ? MAT_T_UINT8 : MAT_T_DOUBLE;
    const ValueTable table = valueTable(ch);
    std::vector<uint8_t> codes;
    std::vector<double> values;
    bool written = false;
    forEachPiece(ch.count, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        codes.resize(n);
        source.read(c, offset, codes.data(), n);
        void* data = codes.data();
        if (!d.rawCodes) {
            values.resize(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = table[codes[i]];
            data = values.data();
        }
        size_t dims[2] = {n, 1};
        Var var(Mat_VarCreate(ch.name.c_str(), classType, dataType, 2, dims, data, MAT_F_DONT_COPY_DATA));
        if (!var) throw ExportError("cannot make " + ch.name);
        if (Mat_VarWriteAppend(mat, var.get(), compression, 1) != 0)
            throw ExportError("cannot write " + ch.name + " to " + path + ": " + matFailureReason(path));
        written = true;
        if (o.progress) o.progress(n);
    });
    if (!written) {
        size_t dims[2] = {0, 1};
        Var var(Mat_VarCreate(ch.name.c_str(), classType, dataType, 2, dims, nullptr, 0));
        if (!var || Mat_VarWrite(mat, var.get(), compression) != 0)
            throw ExportError("cannot write " + ch.name + " to " + path + ": " + matFailureReason(path));
    }
}

// The channel whose variable version 5 cannot hold, or null.
const ChannelDescription* beyondVersion5(const ExportDescription& d) {
    for (const auto& ch : d.channels)
        if (matrixElementBytes(ch.name, ch.count, d.rawCodes ? 1 : 8) > kVersion5MaxBytes) return &ch;
    return nullptr;
}

std::string matRefusal(const ExportDescription& d) {
    const ChannelDescription* big = d.matVersion == 5 ? beyondVersion5(d) : nullptr;
    if (big == nullptr) return noRefusal(d);
    return "MATLAB version 5 holds a variable of at most 2 GiB, and " + big->name + " is " +
           std::to_string(big->count) + " samples of " + (d.rawCodes ? "1 byte" : "8 bytes") +
           "; give --mat-version 7.3 or export fewer samples";
}

std::string writeMat(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o) {
    QuietHdf5Errors quiet;  // version 7.3 goes through libhdf5
    const bool version5 = d.matVersion == 5 || (d.matVersion == 0 && beyondVersion5(d) == nullptr);
    if (version5 && beyondVersion5(d) != nullptr) throw ExportError(matRefusal(d));
    std::unique_ptr<mat_t, MatCloser> mat(
        Mat_CreateVer(path.c_str(), "MATLAB 5.0 MAT-file, written by wfmtool", version5 ? MAT_FT_MAT5 : MAT_FT_MAT73));
    if (!mat) throw ExportError("cannot create " + path);

    // Fields in the order of their names (see the top).
    std::vector<Field> exportInfo{text("content", d.rawCodes ? "raw codes" : "values"), text("family", d.family),
                                  number("firstSample", static_cast<double>(d.first)),
                                  text("sourceFile", absoluteSource(d))};
    // A name need not be UTF-8: its exact bytes beside the text when the text
    // cannot hold them, as the NPY description keeps them.
    if (!matTextIsExact(absoluteSource(d))) exportInfo.push_back(bytes("sourceFileBytes", absoluteSource(d)));
    writeStruct(mat.get(), "export_info", exportInfo, path);
    for (const auto& ch : d.channels)
        writeStruct(mat.get(), ch.name + "_info",
                    {number("sampleRate", sampleRate(ch)), text("scaling", "(raw - yRef - yOr) * yInc"),
                     number("unit", ch.unitCode), text("units", ch.unit), number("xInc", ch.xInc),
                     number("xOr", ch.xOr), number("yInc", ch.yInc), number("yOr", ch.yOr), number("yRef", ch.yRef)},
                    path);
    if (version5) {
        if (Mat_Close(mat.release()) != 0) throw ExportError("cannot finish " + path + ": " + matFailureReason(path));
        verifyVersion5(path, 1 + d.channels.size());
        for (std::size_t c = 0; c < d.channels.size(); ++c) appendVersion5Column(path, d, c, source, o);
        return "MATLAB version 5";
    }
    for (std::size_t c = 0; c < d.channels.size(); ++c) appendVersion73Column(mat.get(), path, d, c, source, o);
    if (Mat_Close(mat.release()) != 0) throw ExportError("cannot finish " + path + ": " + matFailureReason(path));
    return d.matVersion == 73 ? "MATLAB version 7.3"
                              : "MATLAB version 7.3 (a channel exceeds 2 GiB, version 5's bound for a variable)";
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportMat, ostrel::export_formats::matRefusal, ostrel::export_formats::writeMat)
