// The spectrum of a channel of 2^31 - 1 samples, the most a channel holds,
// through the tool's binary (ctest label "large"): every segment averaged,
// the tone found where it was put, and the tool's peak memory bounded by its
// segments, not by the channel.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"
#include "writer/wfm_writer.h"

namespace ostrel::test {
namespace {

constexpr int64_t kSamples = 2147483647;
constexpr double kRate = 1e8;
constexpr int kPeriod = 81;  // samples: a tone of rate / 81, between two bins
constexpr double kTone = kRate / kPeriod;
constexpr long kPeakLimitKiB = 256 * 1024;

// A Corvel file whose one channel holds a sine of 100 codes with a little
// noise, the samples streamed into the file 8 MiB at a time.
std::string writeCapture(const TempDir& dir) {
    writer::CheckedFile file = writer::makeChecked(writer::Family::Corvel);
    const std::size_t dataStart = writer::build(file).size();
    file.pointCount = static_cast<int32_t>(kSamples);
    file.channelMask = 0x0001;
    file.dataOffset[0] = static_cast<uint32_t>(dataStart);
    file.timeBase.sampleRate = static_cast<float>(kRate);
    const std::string path = dir.path() + "/deep.wfm";
    EXPECT_TRUE(writer::writeFile(path, writer::build(file)));
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> chunk(8 << 20);
    int sine[kPeriod];
    for (int k = 0; k < kPeriod; ++k) sine[k] = static_cast<int>(std::lround(128 + 100 * std::sin(2 * M_PI * k / kPeriod)));
    uint32_t noise = 1;
    for (int64_t done = 0; done < kSamples;) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), kSamples - done));
        for (std::size_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            chunk[i] = static_cast<uint8_t>(sine[(done + static_cast<int64_t>(i)) % kPeriod] +
                                            static_cast<int>(noise >> 30) - 2);
        }
        EXPECT_EQ(::pwrite(fd, chunk.data(), n, static_cast<off_t>(dataStart) + done), static_cast<ssize_t>(n));
        done += static_cast<int64_t>(n);
    }
    EXPECT_EQ(::close(fd), 0);
    return path;
}

TEST(LargeSpectrum, TheDeepestChannelInBoundedMemory) {
    TempDir dir;
    const std::string capture = writeCapture(dir);
    const std::string out = dir.path() + "/spectrum.json";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
        ::execl(OSTREL_WFM_TOOL, OSTREL_WFM_TOOL, "-q", "spectrum", "--json", "--peaks", "1", capture.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("spectrum of %lld samples: peak %ld KiB\n", static_cast<long long>(kSamples), usage.ru_maxrss);
    EXPECT_LT(usage.ru_maxrss, kPeakLimitKiB) << "peak resident KiB";

    std::FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const nlohmann::json doc = nlohmann::json::parse(f);
    std::fclose(f);
    const nlohmann::json& channel = doc.at("files").at(0).at("channels").at(0);
    EXPECT_EQ(channel.at("count").get<int64_t>(), kSamples);
    EXPECT_EQ(channel.at("segments").get<int64_t>(), (kSamples - 32768) / 32768);
    const double binWidth = channel.at("binWidth").get<double>();
    EXPECT_NEAR(channel.at("peaks").at(0).at("frequency").get<double>(), kTone, 0.1 * binWidth);
    EXPECT_EQ(channel.at("bins").size(), 32769u);
}

}  // namespace
}  // namespace ostrel::test
