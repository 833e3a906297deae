// HDF5 through libhdf5, laid out as netCDF-4 lays out a CF dataset, so
// netCDF and xarray (h5netcdf, netcdf4) open it as one: one chunked 1-D
// variable per channel at the root ("/CH1": float64 values, or uint8 codes
// with scale_factor/add_offset when raw), each along the time dimension of
// its time base: "time" when all channels share one, else "time_CH1", ....
// With stored times the dimension is a coordinate variable (float64 seconds,
// CF's units, long_name and axis); without, it is a dimension without values
// in netCDF's own form, and the time base stays in the channels' xOr and
// xInc. Attribute names are those of the Python package's xarray backend
// (units, long_name, unit, scaling, yRef, yOr, yInc, xOr, xInc, sampleRate)
// and, on the file, Conventions, family, sourceFile, firstSample, content.
#include <hdf5.h>
#include <hdf5_hl.h>

#include <cstdio>
#include <memory>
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
    check(H5Tset_cset(type.get(), ostrel::tools::isValidUtf8(value) ? H5T_CSET_UTF8 : H5T_CSET_ASCII),
          "set a string type");
    const char* text = value.c_str();
    attribute(object, name, type.get(), &text);
}

// A 1-D dataset of count elements, chunked (and deflated) as asked.
hid_t createDataset(hid_t file, const std::string& name, hid_t type, int64_t count, bool compress,
                    const std::string& path) {
    const hsize_t dims[1] = {static_cast<hsize_t>(count)};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose, "make the space of " + name);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "make dataset properties");
    // 256 Ki elements per chunk: large enough to compress well, small enough to stay out of memory.
    const hsize_t chunk[1] = {static_cast<hsize_t>(std::max<int64_t>(1, std::min<int64_t>(count, int64_t{1} << 18)))};
    check(H5Pset_chunk(properties.get(), 1, chunk), "chunk " + name);
    // Shuffle first: the bytes of like significance side by side deflate far better.
    if (compress) check(H5Pset_shuffle(properties.get()), "shuffle " + name);
    if (compress) check(H5Pset_deflate(properties.get(), 4), "compress " + name);
    // No fill value: every element is written, and netCDF readers would report one as _FillValue.
    check(H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER), "set the fill of " + name);
    const hid_t id = H5Dcreate2(file, name.c_str(), type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT);
    if (id < 0) fail("create dataset " + name + " in " + path);
    return id;
}

void writePiece(hid_t dataset, hid_t memType, int64_t offset, std::size_t n, const void* data,
                const std::string& what) {
    const hsize_t start[1] = {static_cast<hsize_t>(offset)};
    const hsize_t count[1] = {static_cast<hsize_t>(n)};
    Handle fileSpace(H5Dget_space(dataset), H5Sclose, "get the space of " + what);
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr), "select in " + what);
    Handle memSpace(H5Screate_simple(1, count, nullptr), H5Sclose, "make a piece space");
    check(H5Dwrite(dataset, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data), "write " + what);
}

// netCDF's mark of a dimension that has no variable (no stored values).
std::string dimensionOnlyName(int64_t length) {
    char name[96];
    std::snprintf(name, sizeof name, "This is a netCDF dimension but not a netCDF variable.%10lld",
                  static_cast<long long>(length));
    return name;
}

// The time dimension of a group of channels with one time base: a coordinate
// variable of their times, or netCDF's dimension without values.
hid_t writeTimeDimension(hid_t file, const std::string& name, const ExportDescription& d, const ChannelDescription& ch,
                         const WriteOptions& o, const std::string& path) {
    if (!d.storeTimes) {
        const hsize_t dims[1] = {static_cast<hsize_t>(ch.count)};
        Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose, "make the space of " + name);
        Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "make dataset properties");
        const hsize_t chunk[1] = {1};
        check(H5Pset_chunk(properties.get(), 1, chunk), "chunk " + name);  // never written, so no storage
        check(H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER), "set the fill of " + name);
        const hid_t id =
            H5Dcreate2(file, name.c_str(), H5T_IEEE_F32LE, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT);
        if (id < 0) fail("create dimension " + name + " in " + path);
        if (H5DSset_scale(id, dimensionOnlyName(ch.count).c_str()) < 0) {
            H5Dclose(id);
            fail("make " + name + " a dimension");
        }
        return id;
    }
    Handle times(createDataset(file, name, H5T_IEEE_F64LE, ch.count, d.compress, path), H5Dclose, "create " + name);
    attribute(times.get(), "units", std::string("s"));
    attribute(times.get(), "long_name", std::string("time"));
    attribute(times.get(), "axis", std::string("T"));
    std::vector<double> values;
    forEachPiece(ch.count, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        values.resize(n);
        // Each time from its index, never accumulated.
        for (std::size_t i = 0; i < n; ++i) values[i] = ch.time(d.first + offset + static_cast<int64_t>(i));
        writePiece(times.get(), H5T_NATIVE_DOUBLE, offset, n, values.data(), name + " to " + path);
    });
    check(H5DSset_scale(times.get(), name.c_str()), "make " + name + " a dimension scale");
    const hid_t id = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    if (id < 0) fail("open " + name);
    return id;
}

void channelAttributes(hid_t dataset, const ExportDescription& d, const ChannelDescription& ch) {
    attribute(dataset, "units", ch.unit);
    attribute(dataset, "long_name", ch.name);
    if (d.rawCodes) {
        // CF's packed form, which xarray and netCDF readers decode to values:
        // code * scale_factor + add_offset. All 256 codes are samples, so no
        // code is set aside as a _FillValue.
        attribute(dataset, "scale_factor", ch.yInc);
        attribute(dataset, "add_offset", -static_cast<double>(int64_t{ch.yRef} + ch.yOr) * ch.yInc);
    }
    attribute(dataset, "unit", int64_t{ch.unitCode});
    attribute(dataset, "scaling", std::string("(raw - yRef - yOr) * yInc"));
    attribute(dataset, "yRef", int64_t{ch.yRef});
    attribute(dataset, "yOr", int64_t{ch.yOr});
    attribute(dataset, "yInc", ch.yInc);
    attribute(dataset, "xOr", ch.xOr);
    attribute(dataset, "xInc", ch.xInc);
    attribute(dataset, "sampleRate", sampleRate(ch));
}

std::string writeHdf5(const std::string& path, const ExportDescription& d, SampleSource& source,
                      const WriteOptions& o) {
    QuietHdf5Errors quiet;
    // Creation order tracked, as netCDF-4 writes it, so readers list the variables in the order written.
    Handle creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose, "make file properties");
    check(H5Pset_link_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED), "order links");
    check(H5Pset_attr_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
          "order attributes");
    Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation.get(), H5P_DEFAULT), H5Fclose, "create " + path);
    attribute(file.get(), "Conventions", std::string("CF-1.8"));
    attribute(file.get(), "family", d.family);
    attribute(file.get(), "sourceFile", absoluteSource(d));
    attribute(file.get(), "firstSample", d.first);
    attribute(file.get(), "content", std::string(d.rawCodes ? "raw codes" : "values"));

    // One time dimension per time base: "time" when there is one.
    std::vector<std::size_t> base(d.channels.size());
    bool shared = true;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        base[c] = c;
        for (std::size_t b = 0; b < c; ++b)
            if (base[b] == b && d.channels[b].sameTimeBase(d.channels[c])) {
                base[c] = b;
                break;
            }
        shared = shared && base[c] == 0;
    }
    std::vector<std::unique_ptr<Handle>> dimensions(d.channels.size());
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        if (base[c] != c) continue;
        const std::string name = shared ? "time" : "time_" + d.channels[c].name;
        dimensions[c] = std::make_unique<Handle>(writeTimeDimension(file.get(), name, d, d.channels[c], o, path),
                                                 H5Dclose, "create " + name);
    }

    std::vector<uint8_t> codes;
    std::vector<double> values;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const auto& ch = d.channels[c];
        Handle dataset(createDataset(file.get(), ch.name, d.rawCodes ? H5T_STD_U8LE : H5T_IEEE_F64LE, ch.count,
                                     d.compress, path),
                       H5Dclose, "create " + ch.name);
        channelAttributes(dataset.get(), d, ch);
        check(H5DSattach_scale(dataset.get(), dimensions[base[c]]->get(), 0), "attach the time of " + ch.name);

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
        dataset.close("write " + ch.name + " to " + path);
    }
    for (auto& dimension : dimensions)
        if (dimension) dimension->close("write the time to " + path);
    check(H5Fflush(file.get(), H5F_SCOPE_GLOBAL), "write " + path);
    file.close("finish " + path);
    return {};
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportHdf5, ostrel::export_formats::noRefusal, ostrel::export_formats::writeHdf5)
