// wfmtool export to the formats of the writers' module (HDF5, MATLAB, WAV, a
// NumPy bundle, a sigrok session), through the built binary: each output read
// back by its format's own reader (read_back.py: h5py, h5dump, xarray,
// scipy.io, soundfile, soxi, numpy, sigrok-cli) and compared with what the
// loader delivers; the format by name or by extension; failures leave no file
// behind and say which file and why (for every format of the table); one
// UTF-8 rule for names in JSON, HDF5 and MATLAB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/export_formats/captures.h"
#include "tests/export_formats/read_back.h"
#include "tests/wfmtool/tool_fixtures.h"
#include "tools/wfmtool/export_table.h"

namespace ostrel::test {
namespace {

struct ToolCase {
    const char* label;
    Format format;
    bool byExtension = false;  // no --format: the output's extension tells
    bool raw = false;
    bool compress = false;
    bool times = false;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.label; }

// Runs wfmtool export on input with the case's options beyond the selection,
// then read_back.py on its output against what the loader delivers; the
// tool's run.
ProgramRun exportAndReadBack(const ToolCase& c, Family family, const std::string& input,
                             const std::vector<int32_t>& channels, int64_t first, int64_t count,
                             std::vector<std::string> selection, const std::string& folder, bool mat73 = false) {
    const std::string output = folder + "/out" + ostrel::wfmtool::formatExtension(c.format);
    std::vector<std::string> args{"export", input, "-o", output};
    if (!c.byExtension) args.insert(args.end(), {"--format", ostrel::wfmtool::formatName(c.format)});
    if (c.raw) args.push_back("--raw");
    if (c.compress) args.push_back("--compress");
    if (c.times) args.push_back("--times");
    args.insert(args.end(), selection.begin(), selection.end());
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    LoaderSource source(family, input, channels, first, count);
    auto& d = source.description();
    d.rawCodes = c.raw;
    d.compress = c.compress;
    d.storeTimes = c.times;
    writeExpectations(source, folder, mat73);
    readBack(c.format, output, folder);
    // Only the input, the output and the expectations: no temporary is left.
    for (const std::string& name : folderEntries(folder)) EXPECT_NE(name.front(), '.') << name;
    return run;
}

const ToolCase kCases[] = {
    {"hdf5_values_times_by_extension", Format::Hdf5, true, false, false, true},
    {"hdf5_raw_compressed", Format::Hdf5, false, true, true},
    {"mat_values_by_extension", Format::Mat, true},
    {"mat_raw_compressed", Format::Mat, false, true, true},
    {"wav_values_by_extension", Format::Wav, true},
    {"wav_raw", Format::Wav, false, true},
    {"npz_values_by_extension", Format::Npz, true},
    {"npz_raw_compressed", Format::Npz, false, true, true},
    {"sigrok_values_by_extension", Format::SigrokSession, true},
    {"sigrok_values", Format::SigrokSession},
};

class ToolReadBack : public ::testing::TestWithParam<ToolCase> {};

// Two of the channels over a window inside the capture.
TEST_P(ToolReadBack, ChosenChannelsOverAWindow) {
    TempDir dir;
    const std::string input = corvelCapture(dir, 3000);
    exportAndReadBack(GetParam(), Family::Corvel, input, {0, 2}, 321, 2345,
                      {"-c", "1,3", "--start", "321", "--count", "2345"}, dir.path());
}

// Every stored channel of a Tavik file, whole, by default.
TEST_P(ToolReadBack, EveryChannelWhole) {
    TempDir dir;
    const std::string input = tavikCapture(dir, 1500);
    exportAndReadBack(GetParam(), Family::Tavik, input, {0, 1, 2, 3}, 0, 1500, {}, dir.path());
}

// A count past the end is cut at the end of the capture.
TEST_P(ToolReadBack, TheTailOfOneChannel) {
    TempDir dir;
    const std::string input = corvelCapture(dir, 4000);
    exportAndReadBack(GetParam(), Family::Corvel, input, {2}, 3000, 1000,
                      {"-c", "3", "--start", "3000", "--count", "5000"}, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolReadBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.label); });

// --mat-version 7.3 writes MATLAB 7.3, in pieces, and the tool says so; the
// default is version 5; any other version is a usage error.
TEST(ToolMatVersion, ChosenAndStated) {
    TempDir dir;
    const int64_t points = (int64_t{16} << 20) / 8 + 4099;
    const std::string input = corvelCapture(dir, static_cast<std::size_t>(points));
    const ProgramRun run = exportAndReadBack({"mat73", Format::Mat, true}, Family::Corvel, input, {0}, 0, points,
                                             {"-c", "1", "--mat-version", "7.3"}, dir.path(), true);
    EXPECT_EQ(run.out, dir.path() + "/out.mat: MATLAB version 7.3\n");
    const ProgramRun five = runTool({"export", input, "-c", "1", "-o", dir.path() + "/five.mat"});
    EXPECT_EQ(five.out, dir.path() + "/five.mat: MATLAB version 5\n") << five.err;
    EXPECT_EQ(runTool({"export", input, "--mat-version", "6", "-o", dir.path() + "/six.mat"}).status, 2);
    EXPECT_EQ(runTool({"export", input, "--mat-version", "5", "-o", dir.path() + "/x.h5"}).status, 2);
}

// A folder of inputs, worked on by several jobs at once: each input's output
// is named after it with the format's extension. (libhdf5 is not thread-safe:
// HDF5 and MATLAB files are written one at a time.)
TEST(ToolFormatExport, AFolderOfInputsIntoAnOutputFolder) {
    TempDir in;
    const std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
    for (std::size_t i = 0; i < names.size(); ++i) corvelCapture(in, 20000 + 1000 * i, names[i] + ".wfm");
    for (Format format : {Format::Npz, Format::Hdf5, Format::Mat}) {
        TempDir out;
        const std::string folder = out.path() + "/x";
        const ProgramRun run = runTool(
            {"export", "-q", "-j", "6", in.path(), "--format", ostrel::wfmtool::formatName(format), "-o", folder});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> written;
        for (const std::string& name : names) written.push_back(name + ostrel::wfmtool::formatExtension(format));
        EXPECT_EQ(folderEntries(folder), written);
        for (const std::string& name : names) {
            TempDir expect;
            LoaderSource source(Family::Corvel, in.path() + "/" + name + ".wfm", {0, 2}, 0, 1 << 20);
            writeExpectations(source, expect.path(), false);
            readBack(format, folder + "/" + name + ostrel::wfmtool::formatExtension(format), expect.path());
        }
    }
}

// ---- usage errors: status 2, before any file exists

struct Usage {
    const char* label;
    std::vector<std::string> options;  // beyond FILE; "out..." lands in the folder
    std::string reason;                // part of the message
};

void PrintTo(const Usage& c, std::ostream* out) { *out << c.label; }

class ToolUsage : public ::testing::TestWithParam<Usage> {};

TEST_P(ToolUsage, IsRefusedBeforeWriting) {
    TempDir dir;
    const std::string input = corvelCapture(dir, 100, "cap.wfm");
    std::vector<std::string> args{"export", input};
    for (const std::string& option : GetParam().options)
        args.push_back(option.rfind("out", 0) == 0 ? dir.path() + "/" + option : option);
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cap.wfm"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolUsage,
    ::testing::Values(
        Usage{"FormatAgainstExtension",
              {"--format", "wav", "-o", "out.h5"},
              "--format wav does not match the extension"},
        Usage{"WriterFormatOnACsvName", {"--format", "hdf5", "-o", "out.csv"}, "--format hdf5 does not match"},
        Usage{"OwnFormatOnAWriterName", {"--format", "csv", "-o", "out.mat"}, "--format csv does not match"},
        Usage{"RawCodesInASession",
              {"--raw", "-o", "out.sr"},
              "a sigrok session holds analog values and logic lines only"},
        Usage{"TimesOutsideHdf5", {"--times", "-o", "out.wav"}, "--times stores a time axis in HDF5 only"},
        Usage{"CompressOfCsv", {"--compress", "-o", "out.csv"}, "--compress applies to hdf5, mat and npz"},
        Usage{"CompressOfWav", {"--compress", "-o", "out.wav"}, "not to wav"},
        Usage{"WriterFormatToStdout", {"--format", "npz", "-o", "-"}, "takes CSV only"},
        Usage{"UnknownFormat", {"--format", "flac", "-o", "out.flac"}, "flac"}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- failures leave no file

struct Failing {
    Format format;
    bool fullDisk;  // else the capture ends early
};

std::string failingLabel(const ::testing::TestParamInfo<Failing>& p) {
    return std::string(ostrel::wfmtool::formatName(p.param.format)) + (p.param.fullDisk ? "_full_disk" : "_ends_early");
}

// libhdf5 1.10 keeps the buffer of a write that failed to the end of the
// process: not the tool's leak, so the leak checker of a sanitizer build
// passes over that library in the runs that make a write fail, and only there.
class Hdf5WriteFailureLeak {
public:
    Hdf5WriteFailureLeak() { std::ofstream(file_) << "leak:libhdf5_serial.so\nleak:libhdf5.so\n"; }
    // In the child, before the tool starts.
    void passOver() const { ::setenv("LSAN_OPTIONS", ("suppressions=" + file_).c_str(), 1); }

private:
    TempDir folder_;
    std::string file_ = folder_.path() + "/lsan.supp";
};

// Exports a capture of points samples (two channels, or one for a large
// capture) that ends early or meets a full disk; nothing may be left.
void expectFailureLeavesNothing(Format format, bool fullDisk, std::size_t points = 300000,
                                std::vector<std::string> options = {}) {
    TempDir dir;
    const std::string input =
        fullDisk ? corvelCapture(dir, points, "capture.wfm") : dir.write(endsEarly(), "capture.wfm");
    const std::string output = dir.path() + "/out" + ostrel::wfmtool::formatExtension(format);
    const Hdf5WriteFailureLeak leak;
    options.insert(options.begin(), {"export", input, "-o", output});
    const ProgramRun run = runTool(options, [&] {
        leak.passOver();
        if (!fullDisk) return;
        // The disk is full after 64 KiB; the write fails with EFBIG instead of a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("wfmtool: " + input + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The reason names what the user named, never the temporary file.
    EXPECT_EQ(run.err.find(".tmp"), std::string::npos) << run.err;
    if (!fullDisk) {
        EXPECT_NE(run.err.find("CH2: sample 200000 of 300000"), std::string::npos) << run.err;
    } else {
        // Which file, and why: the system's reason.
        EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"capture.wfm"});
}

class ToolFailure : public ::testing::TestWithParam<Failing> {};

TEST_P(ToolFailure, LeavesNoFileAndOneErrorLine) { expectFailureLeavesNothing(GetParam().format, GetParam().fullDisk); }

// MATLAB 7.3 writes through libhdf5, whose failure to close must not crash the tool at exit.
TEST(ToolMatVersion, FullDiskInVersion73LeavesNoFile) {
    expectFailureLeavesNothing(Format::Mat, true, 300000, {"--mat-version", "7.3"});
}

std::vector<Failing> failingCases() {
    std::vector<Failing> cases;
    for (Format f : {Format::Hdf5, Format::Mat, Format::Wav, Format::Npz, Format::SigrokSession})
        for (bool fullDisk : {true, false}) cases.push_back({f, fullDisk});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolFailure, ::testing::ValuesIn(failingCases()), failingLabel);

// A disk that is really full (a 1 MiB tmpfs, mounted when the tests run as
// root): every format fails with the file and the system's reason, and
// leaves nothing behind.
TEST(ToolFullDisk, EveryFormatSaysWhichFileAndWhy) {
    TempDir dir;
    const std::string input = corvelCapture(dir, 300000, "capture.wfm");
    const std::string disk = dir.path() + "/disk";
    std::filesystem::create_directory(disk);
    if (::geteuid() != 0 || runProgram({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}).status != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() {
            try {
                runProgram({"/bin/umount", path});
            } catch (...) {  // a destructor cannot report it; the folder goes with the test's
            }
        }
    } unmount{disk};
    const Hdf5WriteFailureLeak leak;
    for (const auto& entry : ostrel::wfmtool::exportFormats()) {
        const std::string output = disk + "/out" + ostrel::wfmtool::formatExtension(entry.format);
        const ProgramRun run = runTool({"export", input, "-o", output}, [&] { leak.passOver(); });
        EXPECT_EQ(run.status, 1) << entry.name << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const std::string written =
            entry.layout == ostrel::wfmtool::OutputLayout::OneFile ? output : disk + "/out_CH1.npy";
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(entry.format == Format::Raw ? disk + "/out_CH1.bin" : written), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(folderEntries(disk), std::vector<std::string>{}) << entry.name;
    }
}

// One rule says whether a name is UTF-8: info --json gives its bytes beside
// the text exactly when HDF5 marks it ASCII rather than UTF-8, and MATLAB
// keeps its bytes whenever its char text cannot hold them.
TEST(ToolNames, OneUtf8RuleForJsonHdf5AndMatlab) {
    struct Name {
        const char* bytes;
        bool utf8;
        bool matlabText;  // MATLAB's UTF-16 char without surrogate pairs holds it
    };
    const Name names[] = {{"caf\xC3\xA9.wfm", true, true},
                          {"caf\xE9.wfm", false, false},
                          {"surrogate\xED\xA0\x80.wfm", false, false},
                          {"overlong\xC0\xAF.wfm", false, false},
                          {"beyond\xF4\x90\x80\x80.wfm", false, false},
                          {"smile\xF0\x9F\x98\x80.wfm", true, false}};
    for (const Name& name : names) {
        TempDir dir;
        const std::string input = corvelCapture(dir, 100, name.bytes);
        const ProgramRun info = runTool({"info", "--json", input});
        ASSERT_EQ(info.status, 0) << info.err;
        const auto entry = nlohmann::json::parse(info.out)["files"][0];
        EXPECT_EQ(!entry.contains("pathBytes"), name.utf8) << name.bytes;
        for (const char* out : {"/out.h5", "/out.mat"}) {
            const ProgramRun run = runTool({"export", "-q", input, "-o", dir.path() + out});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        std::string hex;
        for (unsigned char c : input) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        const ProgramRun read = runProgram(
            {"/usr/bin/python3", "-c",
             "import sys, h5py, scipy.io\n"
             "with h5py.File(sys.argv[1], 'r') as f:\n"
             "    utf8 = f.attrs.get_id('sourceFile').get_type().get_cset() == h5py.h5t.CSET_UTF8\n"
             "info = scipy.io.loadmat(sys.argv[2])['export_info'][0, 0]\n"
             "kept = bytes(info['sourceFileBytes'].ravel()) if 'sourceFileBytes' in info.dtype.names else None\n"
             "print(int(utf8), int(kept is not None), int(kept in (None, bytes.fromhex(sys.argv[3]))))\n",
             dir.path() + "/out.h5", dir.path() + "/out.mat", hex});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, std::string(name.utf8 ? "1" : "0") + (name.matlabText ? " 0" : " 1") + " 1\n")
            << name.bytes;
    }
}

// WAV through the tool: a loud capture clips in sox as it is, not normalised;
// a rounded rate is a warning on stderr that -q keeps; a rate the format
// cannot hold is refused with the rate and the limit.
TEST(ToolWav, NormalizedRoundedAndRefused) {
    TempDir dir;
    const std::string loud = dir.path() + "/loud.wfm";
    ASSERT_EQ(runTool(
                  {"synth", "-o", loud, "--family", "Corvel", "--amplitude", "8", "--scale", "2", "--samples", "5000"})
                  .status,
              0);
    for (const bool normalize : {false, true}) {
        const std::string out = dir.path() + (normalize ? "/normalized.wav" : "/plain.wav");
        std::vector<std::string> args{"export", "-q", loud, "-o", out};
        if (normalize) args.push_back("--normalize");
        const ProgramRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        const ProgramRun stats = runProgram({"/usr/bin/sox", out, "-n", "stats"});
        ASSERT_EQ(stats.status, 0) << stats.err;
        EXPECT_EQ(stats.err.find("clipped") == std::string::npos, normalize) << stats.err;
    }
    EXPECT_EQ(runTool({"export", loud, "--normalize", "--raw", "-o", dir.path() + "/codes.wav"}).status, 2);
    EXPECT_EQ(runTool({"export", loud, "--normalize", "-o", dir.path() + "/x.h5"}).status, 2);

    const std::string odd = dir.path() + "/odd.wfm";
    ASSERT_EQ(runTool({"synth", "-o", odd, "--sample-rate", "1000000.5", "--samples", "100"}).status, 0);
    const ProgramRun rounded = runTool({"export", "-q", odd, "-o", dir.path() + "/odd.wav"});
    ASSERT_EQ(rounded.status, 0) << rounded.err;
    EXPECT_EQ(rounded.out, "");
    EXPECT_EQ(rounded.err, "wfmtool: " + dir.path() +
                               "/odd.wav: warning: sample rate 1000000.5 Hz stored as 1000001 Hz "
                               "(the comment keeps the exact increment)\n");

    const std::string fast = dir.path() + "/fast.wfm";
    ASSERT_EQ(runTool({"synth", "-o", fast, "--sample-rate", "5e9", "--samples", "100"}).status, 0);
    const ProgramRun refused = runTool({"export", fast, "-o", dir.path() + "/fast.wav"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("1 to 2147483647 Hz, and CH1's is 5000000000 Hz"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace ostrel::test
