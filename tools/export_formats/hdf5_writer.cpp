// HDF5 through libhdf5: one chunked 1-D dataset per channel at the root
// ("/CH1": float64 values, or uint8 codes when raw), deflated on request. The
// scaling and time base are attributes of each dataset (units, unit_code,
// y_ref, y_or, y_inc, time_origin, time_increment, sample_rate), the source
// attributes of the file (family, source_file, first_sample, content). With
// stored times, "/CH1_time" holds float64 seconds, attached to its channel as
// a dimension scale so xarray and netCDF readers see the coordinate.
#include <hdf5.h>
#include <hdf5_hl.h>

#include <vector>

#include "tools/common/utf8.h"
#include "tools/export_formats/hdf5_quiet_errors.h"
#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"

namespace ostrel::export_formats {
namespace {

// "cannot write CH1 to out.h5: No space left on device".
[[noreturn]] void fail(const std::string& what) {
    const std::string reason = hdf5FailureReason();
    throw ExportError("cannot " + what + (reason.empty() ? "" : ": " + reason));
}

// One HDF5 identifier, closed with its own function.
class Handle {
public:
    Handle(hid_t id, herr_t (*closer)(hid_t), const std::string& what) : id_(id), close_(closer) {
        if (id_ < 0) fail(what);
    }
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const noexcept { return id_; }
    // Closes now, so a failure to write the last bytes is seen.
    void close(const std::string& what) {
        const herr_t result = close_(id_);
        id_ = -1;
        if (result < 0) fail(what);
    }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

void check(herr_t result, const std::string& what) {
    if (result < 0) fail(what);
}

void attribute(hid_t object, const char* name, hid_t type, const void* value) {
    Handle space(H5Screate(H5S_SCALAR), H5Sclose, "make an attribute");
    Handle attr(H5Acreate2(object, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                std::string("create attribute ") + name);
    check(H5Awrite(attr.get(), type, value), std::string("write attribute ") + name);
}
void attribute(hid_t object, const char* name, double value) { attribute(object, name, H5T_NATIVE_DOUBLE, &value); }
void attribute(hid_t object, const char* name, int64_t value) { attribute(object, name, H5T_NATIVE_INT64, &value); }
// Text as a variable-length string, as h5py reads it: UTF-8 into str, any
// other bytes (a path need not be UTF-8) marked ASCII, read as they are into bytes.
void attribute(hid_t object, const char* name, const std::string& value) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose, "make a string type");
    check(H5Tset_size(type.get(), H5T_VARIABLE), "size a string type");
    check(H5Tset_cset(type.get(), ostrel::tools::isValidUtf8(value) ? H5T_CSET_UTF8 : H5T_CSET_ASCII), "set a string type");
    const char* text = value.c_str();
    attribute(object, name, type.get(), &text);
}

// A 1-D dataset of count elements, chunked (and deflated) as asked.
hid_t createDataset(hid_t file, const std::string& name, hid_t type, int64_t count, bool compress, const std::string& path) {
    const hsize_t dims[1] = {static_cast<hsize_t>(count)};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose, "make the space of " + name);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "make dataset properties");
    // 256 Ki elements per chunk: large enough to compress well, small enough to stay out of memory.
    const hsize_t chunk[1] = {static_cast<hsize_t>(std::max<int64_t>(1, std::min<int64_t>(count, int64_t{1} << 18)))};
    check(H5Pset_chunk(properties.get(), 1, chunk), "chunk " + name);
    if (compress) check(H5Pset_deflate(properties.get(), 4), "compress " + name);
    const hid_t id = H5Dcreate2(file, name.c_str(), type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT);
    if (id < 0) fail("create dataset " + name + " in " + path);
    return id;
}

void writePiece(hid_t dataset, hid_t memType, int64_t offset, std::size_t n, const void* data, const std::string& what) {
    const hsize_t start[1] = {static_cast<hsize_t>(offset)};
    const hsize_t count[1] = {static_cast<hsize_t>(n)};
    Handle fileSpace(H5Dget_space(dataset), H5Sclose, "get the space of " + what);
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr), "select in " + what);
    Handle memSpace(H5Screate_simple(1, count, nullptr), H5Sclose, "make a piece space");
    check(H5Dwrite(dataset, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data), "write " + what);
}

std::string writeHdf5(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o) {
    QuietHdf5Errors quiet;
    Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose, "create " + path);
    attribute(file.get(), "family", d.family);
    attribute(file.get(), "source_file", d.sourceFile);
    attribute(file.get(), "first_sample", d.first);
    attribute(file.get(), "content", std::string(d.rawCodes ? "raw codes" : "values"));
    attribute(file.get(), "value", std::string("(code - y_ref - y_or) * y_inc"));

    std::vector<uint8_t> codes;
    std::vector<double> values;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const auto& ch = d.channels[c];
        Handle dataset(createDataset(file.get(), ch.name, d.rawCodes ? H5T_STD_U8LE : H5T_IEEE_F64LE, ch.count,
                                     d.compress, path),
                       H5Dclose, "create " + ch.name);
        attribute(dataset.get(), "units", ch.unit);
        attribute(dataset.get(), "unit_code", int64_t{ch.unitCode});
        attribute(dataset.get(), "y_ref", int64_t{ch.yRef});
        attribute(dataset.get(), "y_or", int64_t{ch.yOr});
        attribute(dataset.get(), "y_inc", ch.yInc);
        attribute(dataset.get(), "time_origin", windowTimeOrigin(d, ch));
        attribute(dataset.get(), "time_increment", ch.xInc);
        attribute(dataset.get(), "sample_rate", 1.0 / ch.xInc);

        const ValueTable table = valueTable(ch);
        forEachPiece(ch.count, o.pieceSamples, [&](int64_t offset, std::size_t n) {
            codes.resize(n);
            source.read(c, offset, codes.data(), n);
            if (d.rawCodes) {
                writePiece(dataset.get(), H5T_NATIVE_UINT8, offset, n, codes.data(), ch.name + " to " + path);
            } else {
                values.resize(n);
                for (std::size_t i = 0; i < n; ++i) values[i] = table[codes[i]];
                writePiece(dataset.get(), H5T_NATIVE_DOUBLE, offset, n, values.data(), ch.name + " to " + path);
            }
            if (o.progress) o.progress(n);
        });

        if (d.storeTimes) {
            const std::string timeName = ch.name + "_time";
            Handle times(createDataset(file.get(), timeName, H5T_IEEE_F64LE, ch.count, d.compress, path), H5Dclose,
                         "create " + timeName);
            attribute(times.get(), "units", std::string("s"));
            forEachPiece(ch.count, o.pieceSamples, [&](int64_t offset, std::size_t n) {
                values.resize(n);
                // Each time from its index, never accumulated.
                for (std::size_t i = 0; i < n; ++i)
                    values[i] = ch.xOr + static_cast<double>(d.first + offset + static_cast<int64_t>(i)) * ch.xInc;
                writePiece(times.get(), H5T_NATIVE_DOUBLE, offset, n, values.data(), timeName + " to " + path);
            });
            check(H5DSset_scale(times.get(), timeName.c_str()), "make " + timeName + " a dimension scale");
            check(H5DSattach_scale(dataset.get(), times.get(), 0), "attach " + timeName);
        }
        dataset.close("write " + ch.name + " to " + path);
    }
    check(H5Fflush(file.get(), H5F_SCOPE_GLOBAL), "write " + path);
    file.close("finish " + path);
    return {};
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportHdf5, ostrel::export_formats::noRefusal, ostrel::export_formats::writeHdf5)
