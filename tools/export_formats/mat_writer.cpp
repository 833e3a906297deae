// MATLAB through libmatio: per channel a column vector "CH1" (double values,
// or uint8 codes when raw) and a struct "CH1_info" with its scaling and time
// base; "export_info" holds the family, the source file and the window.
// Version 5 when every channel's array is at most kVersion5MaxBytes, because
// libmatio writes a version 5 variable from memory in one call; above that,
// version 7.3 (HDF5-based), appended piece by piece.
#include <matio.h>

#include <memory>
#include <vector>

#include "tools/common/utf8.h"
#include "tools/export_formats/hdf5_quiet_errors.h"
#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"

namespace ostrel::export_formats {
namespace {

constexpr uint64_t kVersion5MaxBytes = uint64_t{16} << 20;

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

std::string writeMat(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o) {
    QuietHdf5Errors quiet;  // version 7.3 goes through libhdf5
    const uint64_t width = d.rawCodes ? 1 : 8;
    bool version5 = true;
    for (const auto& ch : d.channels) version5 = version5 && static_cast<uint64_t>(ch.count) * width <= kVersion5MaxBytes;
    std::unique_ptr<mat_t, MatCloser> mat(
        Mat_CreateVer(path.c_str(), "MATLAB 5.0 MAT-file, written by wfmtool", version5 ? MAT_FT_MAT5 : MAT_FT_MAT73));
    if (!mat) throw ExportError("cannot create " + path);
    const auto compression = d.compress ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
    const auto classType = d.rawCodes ? MAT_C_UINT8 : MAT_C_DOUBLE;
    const auto dataType = d.rawCodes ? MAT_T_UINT8 : MAT_T_DOUBLE;

    std::vector<Field> exportInfo{text("family", d.family), text("source_file", d.sourceFile),
                                  number("first_sample", static_cast<double>(d.first)),
                                  text("content", d.rawCodes ? "raw codes" : "values"),
                                  text("value", "(code - y_ref - y_or) * y_inc")};
    // A name need not be UTF-8: its exact bytes beside the text when the text
    // cannot hold them, as the NPY description keeps them.
    if (!matTextIsExact(d.sourceFile)) exportInfo.push_back(bytes("source_file_bytes", d.sourceFile));
    writeStruct(mat.get(), "export_info", exportInfo, path);

    std::vector<uint8_t> codes;
    std::vector<double> values;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const auto& ch = d.channels[c];
        writeStruct(mat.get(), ch.name + "_info",
                    {text("units", ch.unit), number("unit_code", ch.unitCode), number("y_ref", ch.yRef),
                     number("y_or", ch.yOr), number("y_inc", ch.yInc),
                     number("time_origin", windowTimeOrigin(d, ch)), number("time_increment", ch.xInc),
                     number("sample_rate", 1.0 / ch.xInc)},
                    path);
        const ValueTable table = valueTable(ch);
        // Version 5 takes the whole column (it is small); 7.3 appends each piece.
        const std::size_t piece = version5 ? std::max<std::size_t>(1, static_cast<std::size_t>(ch.count)) : o.pieceSamples;
        bool written = false;
        forEachPiece(ch.count, piece, [&](int64_t offset, std::size_t n) {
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
            const int result = version5 ? Mat_VarWrite(mat.get(), var.get(), compression)
                                        : Mat_VarWriteAppend(mat.get(), var.get(), compression, 1);
            if (result != 0) throw ExportError("cannot write " + ch.name + " to " + path + ": " + matFailureReason(path));
            written = true;
            if (o.progress) o.progress(n);
        });
        if (!written) {
            size_t dims[2] = {0, 1};
            Var var(Mat_VarCreate(ch.name.c_str(), classType, dataType, 2, dims, nullptr, 0));
            if (!var || Mat_VarWrite(mat.get(), var.get(), compression) != 0)
                throw ExportError("cannot write " + ch.name + " to " + path + ": " + matFailureReason(path));
        }
    }
    if (Mat_Close(mat.release()) != 0) throw ExportError("cannot finish " + path + ": " + matFailureReason(path));
    if (version5) verifyVersion5(path, 1 + 2 * d.channels.size());
    return version5 ? "MATLAB version 5" : "MATLAB version 7.3 (a channel exceeds 16 MiB, version 5's bound here)";
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportMat, ostrel::export_formats::noRefusal, ostrel::export_formats::writeMat)
