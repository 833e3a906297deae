// The spectrum of a channel of 2^31 - 1 samples, the most a channel holds,
// through the tool's binary (ctest label "large"): every segment averaged,
// the tone found where it was put, and the tool's peak memory bounded by its
// segments, not by the channel.
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/deep_capture.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

constexpr int64_t kSamples = 2147483647;
constexpr float kRate = 1e8f;
constexpr int kPeriod = 81;  // samples: a tone of rate / 81, between two bins
constexpr long kPeakLimitKiB = 256 * 1024;

TEST(LargeSpectrum, TheDeepestChannelInBoundedMemory) {
    TempDir dir;
    const std::string capture = dir.path() + "/deep.wfm";
    int sine[kPeriod];
    for (int k = 0; k < kPeriod; ++k)
        sine[k] = static_cast<int>(std::lround(128 + 100 * std::sin(2 * M_PI * k / kPeriod)));
    writeDeepCapture(capture, kSamples, kRate, [&](int64_t first, uint8_t* out, std::size_t n) {
        uint32_t noise = static_cast<uint32_t>(first);
        for (std::size_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            out[i] = static_cast<uint8_t>(sine[(first + static_cast<int64_t>(i)) % kPeriod] +
                                          static_cast<int>(noise >> 30) - 2);
        }
    });
    const ToolRun run = runTool(OSTREL_WFM_TOOL, {"-q", "spectrum", "--json", "--peaks", "1", capture}, dir.path());
    ASSERT_EQ(run.status, 0);
    std::printf("spectrum of %lld samples: peak %ld KiB\n", static_cast<long long>(kSamples), run.peakKiB);
    EXPECT_LT(run.peakKiB, kPeakLimitKiB) << "peak resident KiB";

    const nlohmann::json channel = nlohmann::json::parse(run.output).at("files").at(0).at("channels").at(0);
    EXPECT_EQ(channel.at("count").get<int64_t>(), kSamples);
    EXPECT_EQ(channel.at("segments").get<int64_t>(), (kSamples - 32768) / 32768);
    const double binWidth = channel.at("binWidth").get<double>();
    EXPECT_NEAR(channel.at("peaks").at(0).at("frequency").get<double>(), kRate / kPeriod, 0.1 * binWidth);
    EXPECT_EQ(channel.at("bins").size(), 32769u);
}

}  // namespace
}  // namespace ostrel::test
