// The decoding of a channel of 2^31 - 1 samples, the most a channel holds,
// through the tool's binary (ctest label "large"): a UART byte every
// mebisample, each decoded at its place, the tool's memory bounded.
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/deep_capture.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

constexpr int64_t kSamples = 2147483647;
constexpr int64_t kBit = 64;         // samples per bit: 1 MBd at 64 MS/s
constexpr int64_t kEvery = 1 << 20;  // a byte starts every kEvery samples
constexpr long kPeakLimitKiB = 256 * 1024;

// Byte k = k mod 256, 8N1, LSB first; the line idles high.
uint8_t uartCode(int64_t i) {
    const int64_t frame = i / kEvery, bit = (i % kEvery) / kBit - 1;  // bit -1: idle before the frame
    if (bit < 0 || bit > 9 || (frame + 1) * kEvery > kSamples) return 200;
    if (bit == 0) return 40;   // start
    if (bit == 9) return 200;  // stop
    return ((frame & 0xFF) >> (bit - 1)) & 1 ? 200 : 40;
}

TEST(LargeDecode, TheDeepestChannelInBoundedMemory) {
    TempDir dir;
    const std::string capture = dir.path() + "/deep.wfm";
    writeDeepCapture(capture, kSamples, 64e6f, [](int64_t first, uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = uartCode(first + static_cast<int64_t>(i));
    });
    const ToolRun run =
        runTool(OSTREL_WFM_TOOL, {"-q", "decode", "--csv", "-P", "uart:rx=CH1:baudrate=1000000", capture}, dir.path());
    ASSERT_EQ(run.status, 0);
    std::printf("decode of %lld samples: peak %ld KiB\n", static_cast<long long>(kSamples), run.peakKiB);
    EXPECT_LT(run.peakKiB, kPeakLimitKiB) << "peak resident KiB";
    // Every byte, in order, where it was put: start sample kEvery k + kBit.
    int64_t bytes = 0;
    std::size_t at = run.output.find('\n') + 1;
    while (at < run.output.size()) {
        const std::size_t end = run.output.find('\n', at);
        const std::string row = run.output.substr(at, end - at);
        at = end + 1;
        if (row.find(",uart,rx-data,") == std::string::npos) continue;
        char hex[8] = {};
        long long start = 0, stop = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%*[^,],%*[^,],%lld,%lld,uart,rx-data,%7s", &start, &stop, hex), 3) << row;
        EXPECT_EQ(std::strtol(hex, nullptr, 16), bytes & 0xFF) << row;
        EXPECT_NEAR(static_cast<double>(start), static_cast<double>(bytes * kEvery + 2 * kBit), kBit) << row;
        ++bytes;
    }
    EXPECT_EQ(bytes, kSamples / kEvery);
}

}  // namespace
}  // namespace ostrel::test
