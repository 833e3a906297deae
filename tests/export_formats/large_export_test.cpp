// Large exports, a program of their own (ctest label "large"): a 512 MiB
// capture exported to each format by a child process whose peak memory
// (wait4's ru_maxrss) must stay under 64 MiB, and a WAV above 4 GiB, which
// must be RF64 and read by soundfile and soxi to its last frame.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/export_formats/loader_source.h"
#include "tests/export_formats/module_writers.h"
#include "tests/export_formats/read_back.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChannelSamples = std::size_t{256} << 20;  // two channels: 512 MiB
constexpr long kPeakLimitKiB = 64 * 1024;

const char* gSelf = nullptr;  // this program, run again as the exporting child

// The child: exports the capture's two channels in the default pieces.
int exportChild(const std::string& formatName, const std::string& input, const std::string& output, bool raw) {
    try {
        LoaderSource source(Family::Corvel, input, {0, 1}, 0, static_cast<int64_t>(kChannelSamples));
        source.description().rawCodes = raw;
        writeExport(*ostrel::wfmtool::formatFromName(formatName), output, source.description(), source);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
}

class PeakMemory : public ::testing::TestWithParam<std::pair<Format, bool>> {};

TEST_P(PeakMemory, Under64MiB) {
    const auto [format, raw] = GetParam();
    TempDir dir;
    std::string input;
    {
        auto file = writer::makeChecksummed(Family::Corvel);
        file.channels[0].samples = patternSamples(kChannelSamples, 1);
        file.channels[1].samples = patternSamples(kChannelSamples, 2);
        input = dir.write(writer::build(file), "capture.wfm");
    }
    const std::string output = dir.path() + "/out" + ostrel::wfmtool::formatExtension(format);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(gSelf, gSelf, "--export-child", ostrel::wfmtool::formatName(format), input.c_str(), output.c_str(),
                raw ? "raw" : "values", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(usage.ru_maxrss, kPeakLimitKiB) << "peak resident KiB";
    std::printf("%s %s: peak %ld KiB, %ju bytes written\n", ostrel::wfmtool::formatName(format), raw ? "raw" : "values",
                usage.ru_maxrss, static_cast<uintmax_t>(fs::file_size(output)));
    const uint64_t dataBytes = 2 * uint64_t{kChannelSamples} * (raw ? 1 : (format == Format::Hdf5 ? 8 : 4));
    EXPECT_GE(fs::file_size(output), dataBytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, PeakMemory,
                         ::testing::Values(std::pair{Format::Hdf5, true}, std::pair{Format::Hdf5, false},
                                           std::pair{Format::Mat, true}, std::pair{Format::Wav, true},
                                           std::pair{Format::Wav, false}, std::pair{Format::Npz, true},
                                           std::pair{Format::SigrokSession, false}),
                         [](const auto& p) {
                             return std::string(ostrel::wfmtool::formatName(p.param.first)) +
                                    (p.param.second ? "_raw" : "_values");
                         });

// Codes made up as they are asked for: (index * 7) mod 256.
class CountingSource : public export_formats::SampleSource {
public:
    void read(std::size_t, int64_t offset, uint8_t* out, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((offset + static_cast<int64_t>(i)) * 7);
    }
};

// 1.1 Gi float frames (4.4 GiB): plain WAV cannot hold them, RF64 does.
TEST(LargeWav, Rf64AboveFourGiB) {
    TempDir dir;
    export_formats::ExportDescription d;
    d.family = "Corvel";
    d.channels.push_back({"CH1", 0, "V", 128, 0, 0.5, 0.0, 1e-6, (int64_t{11} << 30) / 10});
    CountingSource source;
    const std::string output = dir.path() + "/big.wav";
    const std::string stated = writeExport(Format::Wav, output, d, source);
    EXPECT_NE(stated.find("RF64"), std::string::npos) << stated;
    const std::string frames = std::to_string(d.channels[0].count);
    const std::string command =
        "/usr/bin/python3 -c \"\n"
        "import soundfile as sf, numpy as np, subprocess, sys\n"
        "f = sf.SoundFile(sys.argv[1])\n"
        "assert f.format == 'RF64' and f.frames == " +
        frames +
        ", (f.format, f.frames)\n"
        "f.seek(f.frames - 4096)\n"
        "got = f.read(4096, dtype='float32')\n"
        "i = np.arange(f.frames - 4096, f.frames, dtype=np.int64)\n"
        "want = (((i * 7) % 256) - 128).astype(np.float64) * 0.5\n"
        "assert np.array_equal(got, want.astype(np.float32)), 'last frames differ'\n"
        "s = subprocess.run(['soxi', '-s', sys.argv[1]], capture_output=True, text=True).stdout\n"
        "assert s.strip() == '" +
        frames +
        "', s\n"
        "\" '" +
        output + "' 2>&1";
    expectReaderAgrees(command);
}

// The default MATLAB file of a 64 Mi-sample channel (512 MiB of values) is
// version 5, streamed, and scipy.io.loadmat reads every value and the scaling.
TEST(MatVersion5, LargeChannelReadByScipy) {
    TempDir dir;
    auto file = writer::makeChecksummed(Family::Corvel);
    file.channels[0].samples = patternSamples(std::size_t{64} << 20, 3);
    const std::string input = dir.write(writer::build(file), "capture.wfm");
    LoaderSource source(Family::Corvel, input, {0}, 0, int64_t{64} << 20);
    const std::string output = dir.path() + "/out.mat";
    EXPECT_EQ(writeExport(Format::Mat, output, source.description(), source), "MATLAB version 5");
    writeExpectations(source, dir.path(), false);
    readBack(Format::Mat, output, dir.path());
}

}  // namespace
}  // namespace ostrel::test

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--export-child") == 0)
        return ostrel::test::exportChild(argv[2], argv[3], argv[4], std::strcmp(argv[5], "raw") == 0);
    ostrel::test::gSelf = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
