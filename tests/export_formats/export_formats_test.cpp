// The export writers on captures made with the writer and read through the
// loaders; each output read back by its format's own reader (read_back.py:
// h5py, h5dump, xarray, scipy.io, soundfile, soxi, numpy, sigrok-cli).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tests/export_formats/captures.h"
#include "tests/export_formats/loader_source.h"
#include "tests/export_formats/module_writers.h"
#include "tests/export_formats/read_back.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* label;
    Format format;
    bool raw = false;
    bool compress = false;
    bool times = false;
    int matVersion = 0;      // MATLAB: 5, 73, or 0 for the default
    bool normalize = false;  // WAV
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

std::string exportAndReadBack(LoaderSource& source, const Case& c, const std::string& folder, std::size_t piece,
                              bool mat73 = false) {
    auto& d = source.description();
    d.rawCodes = c.raw;
    d.compress = c.compress;
    d.storeTimes = c.times;
    d.matVersion = mat73 ? 73 : c.matVersion;
    d.normalize = c.normalize;
    mat73 = mat73 || c.matVersion == 73;
    uint64_t progressed = 0;
    export_formats::WriteOptions options;
    options.pieceSamples = piece;
    options.progress = [&](uint64_t n) { progressed += n; };
    const std::string output = folder + "/out" + ostrel::wfmtool::formatExtension(c.format);
    // The host hands over a temporary file it already made; stale bytes in it must not survive.
    EXPECT_TRUE(writer::writeFile(output, std::vector<uint8_t>(100000, 0xEE)));
    const std::string stated = writeExport(c.format, output, d, source, options);
    uint64_t total = 0;
    for (const auto& ch : d.channels) total += static_cast<uint64_t>(ch.count);
    EXPECT_EQ(progressed, total) << c.label;
    writeExpectations(source, folder, mat73);
    readBack(c.format, output, folder);
    return stated;
}

const Case kCases[] = {
    {"hdf5_values", Format::Hdf5},
    {"hdf5_raw_deflate", Format::Hdf5, true, true},
    {"hdf5_values_times", Format::Hdf5, false, false, true},
    {"mat_values", Format::Mat},
    {"mat_raw_compressed", Format::Mat, true, true},
    {"mat73_values", Format::Mat, false, false, false, 73},
    {"mat73_raw_compressed", Format::Mat, true, true, false, 73},
    {"wav_values", Format::Wav},
    {"wav_raw", Format::Wav, true},
    {"wav_normalized", Format::Wav, false, false, false, 0, true},
    {"npz_values", Format::Npz},
    {"npz_raw_deflate", Format::Npz, true, true},
    {"sigrok_values", Format::SigrokSession},
};

class ReadBack : public ::testing::TestWithParam<Case> {};

// A window that starts inside the capture and crosses piece boundaries at
// odd places (pieces of 1000 over 2345 samples), two channels of one file.
TEST_P(ReadBack, CorvelWindowInPieces) {
    TempDir dir;
    LoaderSource source(Family::Corvel, corvelCapture(dir, 3000), {0, 2}, 321, 2345);
    exportAndReadBack(source, GetParam(), dir.path(), 1000);
}

// All four channels of a Tavik file, whole, in one piece.
TEST_P(ReadBack, TavikFourChannels) {
    TempDir dir;
    LoaderSource source(Family::Tavik, tavikCapture(dir, 1500), {0, 1, 2, 3}, 0, 1500);
    exportAndReadBack(source, GetParam(), dir.path(), 1 << 20);
}

// One channel, the window at the very end of the capture.
TEST_P(ReadBack, OneChannelTail) {
    TempDir dir;
    LoaderSource source(Family::Corvel, corvelCapture(dir, 4000), {2}, 3000, 5000);
    ASSERT_EQ(source.description().channels[0].count, 1000);
    exportAndReadBack(source, GetParam(), dir.path(), 999);
}

// An empty window still makes a file its reader opens, with no samples.
TEST_P(ReadBack, EmptyWindow) {
    TempDir dir;
    LoaderSource source(Family::Corvel, corvelCapture(dir, 300), {0, 2}, 100, 0);
    exportAndReadBack(source, GetParam(), dir.path(), 128);
}

// A source name of any bytes (not UTF-8, quotes, a newline; a surrogate's
// bytes; UTF-8 with a character beyond U+FFFF) is kept as it is.
TEST_P(ReadBack, SourceNameOfAnyBytes) {
    for (const char* name : {"caf\xE9 \"'\n.wfm", "sur\xED\xA0\x80.wfm", "caf\xC3\xA9 \xF0\x9F\x98\x80.wfm"}) {
        TempDir dir;
        LoaderSource source(Family::Corvel, corvelCapture(dir, 300, name), {0}, 0, 300);
        exportAndReadBack(source, GetParam(), dir.path(), 128);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.label); });

// MATLAB 7.3 on request, appended in pieces, and h5py reads it.
TEST(MatVersion, Version73OnRequest) {
    TempDir dir;
    const std::size_t points = (std::size_t{16} << 20) / 8 + 4099;
    LoaderSource source(Family::Corvel, corvelCapture(dir, points, "caf\xE9.wfm"), {0}, 0,
                        static_cast<int64_t>(points));
    const std::string stated = exportAndReadBack(source, {"mat73", Format::Mat}, dir.path(), 1 << 18, true);
    EXPECT_NE(stated.find("7.3"), std::string::npos) << stated;
}

// Channels of two time bases (no one file has them, but a host may give
// them): each base gets its own dimension, a coordinate with --times, and
// both netCDF engines open the file with each channel on its own time.
TEST(Hdf5TimeBases, EachTimeBaseItsOwnDimension) {
    class Ramp : public export_formats::SampleSource {
    public:
        void read(std::size_t, int64_t offset, uint8_t* out, std::size_t count) override {
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(offset + static_cast<int64_t>(i));
        }
    } source;
    for (const bool times : {false, true}) {
        TempDir dir;
        export_formats::ExportDescription d;
        d.family = "Corvel";
        d.sourceFile = "x.wfm";
        d.storeTimes = times;
        d.channels = {{"CH1", 0, "V", 128, 0, 0.5, 0.0, 1e-3, 10, 10},
                      {"CH2", 0, "V", 128, 0, 0.5, 0.0, 2e-3, 10, 10},
                      {"CH3", 0, "V", 128, 0, 0.5, 0.0, 1e-3, 10, 10}};
        const std::string output = dir.path() + "/out.h5";
        writeExport(Format::Hdf5, output, d, source);
        expectReaderAgrees(
            "/usr/bin/python3 -c \"\n"
            "import sys, numpy as np, xarray as xr\n"
            "for engine in ['h5netcdf', 'netcdf4']:\n"
            "    ds = xr.open_dataset(sys.argv[1], engine=engine)\n"
            "    dims = {n: ds[n].dims for n in ['CH1', 'CH2', 'CH3']}\n"
            "    assert dims == {'CH1': ('time_CH1',), 'CH2': ('time_CH2',), 'CH3': ('time_CH1',)}, dims\n"
            "    assert np.array_equal(ds['CH2'].values, (np.arange(10) - 128) * 0.5), ds['CH2'].values\n"
            "    if sys.argv[2] == '1':\n"
            "        assert np.array_equal(ds['time_CH2'].values, np.arange(10) * 2e-3), ds['time_CH2'].values\n"
            "    else:\n"
            "        assert not ds.coords, ds.coords\n"
            "\" '" +
            output + "' " + (times ? "1" : "0") + " 2>&1");
    }
}

// The one table picks the format: --format, else the output's extension
// (any case), else CSV; the two must agree, and an option the format does
// not take is a usage error.
TEST(FormatChoice, NameExtensionAndOptions) {
    using ostrel::wfmtool::chooseExportFormat;
    const std::pair<const char*, Format> byExtension[] = {
        {"a/b.H5", Format::Hdf5}, {"x.hdf5", Format::Hdf5},        {"x.mat", Format::Mat}, {"x.wav", Format::Wav},
        {"x.npz", Format::Npz},   {"x.sr", Format::SigrokSession}, {"x.npy", Format::Npy}, {"x.NPY", Format::Npy},
        {"x.bin", Format::Raw},   {"x.csv", Format::Csv},          {"out", Format::Csv},   {"dir.h5/out", Format::Csv},
        {"x.", Format::Csv},      {"x.json", Format::Csv},         {"-", Format::Csv}};
    for (const auto& [path, format] : byExtension) EXPECT_EQ(chooseExportFormat("", path, 0), format) << path;
    EXPECT_EQ(chooseExportFormat("sigrok", "x.sr", 0), Format::SigrokSession);
    EXPECT_EQ(chooseExportFormat("hdf5", "out", ostrel::wfmtool::kTimes | ostrel::wfmtool::kCompress), Format::Hdf5);
    EXPECT_EQ(chooseExportFormat("wav", "out.data", 0), Format::Wav);
    EXPECT_EQ(chooseExportFormat("raw", "out.npyz", 0), Format::Raw);
    EXPECT_EQ(chooseExportFormat("", "-",
                                 ostrel::wfmtool::kToStdout | ostrel::wfmtool::kEvery | ostrel::wfmtool::kRelative),
              Format::Csv);
    const std::tuple<const char*, const char*, unsigned> refused[] = {{"wav", "x.h5", 0},
                                                                      {"npy", "x.bin", 0},
                                                                      {"csv", "x.npy", 0},
                                                                      {"hdf5", "x.csv", 0},
                                                                      {"flac", "x.flac", 0},
                                                                      {"", "x.npy", ostrel::wfmtool::kEvery},
                                                                      {"npz", "-", ostrel::wfmtool::kToStdout},
                                                                      {"", "x.mat", ostrel::wfmtool::kTimes},
                                                                      {"", "x.wav", ostrel::wfmtool::kCompress},
                                                                      {"", "x.bin", ostrel::wfmtool::kRelative}};
    for (const auto& [name, path, options] : refused)
        EXPECT_THROW(chooseExportFormat(name, path, options), CLI::ValidationError) << name << " " << path;
    // Each format's extension picks it back.
    for (const auto& entry : ostrel::wfmtool::exportFormats())
        EXPECT_EQ(chooseExportFormat("", "x" + ostrel::wfmtool::formatExtension(entry.format), 0), entry.format)
            << entry.name;
}

// Formats of one interleaved stream refuse channels of different lengths;
// a session refuses raw codes. Asked before anything is written.
TEST(Unsupported, RefusedBeforeWriting) {
    export_formats::ExportDescription d;
    d.channels.resize(2);
    for (auto& ch : d.channels) ch.xInc = 1e-6;
    d.channels[0].name = "CH1";
    d.channels[1].name = "CH2";
    d.channels[0].count = 10;
    d.channels[1].count = 9;
    EXPECT_NE(unsupportedReason(Format::Wav, d), "");
    EXPECT_NE(unsupportedReason(Format::SigrokSession, d), "");
    EXPECT_EQ(unsupportedReason(Format::Hdf5, d), "");
    EXPECT_EQ(unsupportedReason(Format::Npz, d), "");
    d.channels[1].count = 10;
    d.rawCodes = true;
    EXPECT_EQ(unsupportedReason(Format::Wav, d), "");
    EXPECT_NE(unsupportedReason(Format::SigrokSession, d), "");
    d.channels[0].xInc = 1.0;  // 1 Hz and 1 MHz
    EXPECT_NE(unsupportedReason(Format::Wav, d), "");
    d.channels.clear();
    EXPECT_NE(unsupportedReason(Format::Mat, d), "");
    // MATLAB version 5 holds a variable of less than 2 GiB: asked for, a
    // larger channel is refused with the bound and the way out; by default it is 7.3.
    d.channels.resize(1);
    d.channels[0].name = "CH1";
    d.channels[0].count = (int64_t{1} << 28) - 16;
    d.rawCodes = false;
    d.matVersion = 5;
    EXPECT_EQ(unsupportedReason(Format::Mat, d), "");
    d.channels[0].count = int64_t{1} << 28;
    EXPECT_NE(unsupportedReason(Format::Mat, d).find("2 GiB"), std::string::npos) << unsupportedReason(Format::Mat, d);
    d.rawCodes = true;
    EXPECT_EQ(unsupportedReason(Format::Mat, d), "");
    d.rawCodes = false;
    d.matVersion = 73;
    EXPECT_EQ(unsupportedReason(Format::Mat, d), "");
}

const Format kAllFormats[] = {Format::Hdf5, Format::Mat, Format::Wav, Format::Npz, Format::SigrokSession};

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk: the file size limit stops the write. The writer throws (never
// a success) and leaves nothing but its own path for the caller to remove.
void expectFullDiskError(Format format, std::size_t points, int matVersion = 0) {
    TempDir dir;
    const std::string input = corvelCapture(dir, points, "in.wfm");
    const std::string outFolder = dir.path() + "/out";
    fs::create_directory(outFolder);
    const std::string output = outFolder + "/target.tmp";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 3;
        try {
            LoaderSource source(Family::Corvel, input, {0, 2}, 0, static_cast<int64_t>(points));
            source.description().matVersion = matVersion;
            export_formats::WriteOptions options;
            options.pieceSamples = 50000;
            writeExport(format, output, source.description(), source, options);
            status = 1;
        } catch (const export_formats::ExportError& e) {
            status = std::string(e.what()).empty() ? 2 : 0;
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: not an ExportError";
    const auto left = folderEntries(outFolder);
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"target.tmp"}) << left.size() << " " << left.front();
}

class Failure : public ::testing::TestWithParam<Format> {};

TEST_P(Failure, FullDiskIsAnError) { expectFullDiskError(GetParam(), 600000); }

// MATLAB 7.3, appended through HDF5, fails as version 5 does.
TEST(MatVersion, FullDiskIsAnErrorInVersion73) { expectFullDiskError(Format::Mat, 600000, 73); }

// The source fails part way (the file shrank under us): the source's error
// comes out, for every format, whatever the library between.
class FailingSource : public export_formats::SampleSource {
public:
    void read(std::size_t, int64_t offset, uint8_t* out, std::size_t count) override {
        if (offset + static_cast<int64_t>(count) > 2000) throw std::runtime_error("the capture ends early");
        std::fill(out, out + count, uint8_t{7});
    }
};

TEST_P(Failure, SourceErrorComesOut) {
    TempDir dir;
    export_formats::ExportDescription d;
    d.family = "Corvel";
    d.channels.resize(1);
    d.channels[0] = {"CH1", 0, "V", 128, 0, 0.01, 0.0, 1e-6, 5000};
    FailingSource source;
    export_formats::WriteOptions options;
    options.pieceSamples = 1000;
    const std::string output = dir.path() + "/target.tmp";
    try {
        writeExport(GetParam(), output, d, source, options);
        ADD_FAILURE() << "reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos) << e.what();
    }
    const auto left = folderEntries(dir.path());
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"target.tmp"}) << left.size();
}

INSTANTIATE_TEST_SUITE_P(Formats, Failure, ::testing::ValuesIn(kAllFormats),
                         [](const ::testing::TestParamInfo<Format>& p) {
                             return std::string(ostrel::wfmtool::formatName(p.param));
                         });

}  // namespace
}  // namespace ostrel::test
