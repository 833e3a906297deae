// The logic lines decode feeds its decoders, through the tool's library:
// against a plain sample-by-sample hysteresis, for positive and negative
// scales, noisy edges and every piece size around the vectorised blocks.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/wfmtool/logic_threshold.h"

namespace ostrel::test {
namespace {

// Writes two noisy lines of codes to a file as two channels and reads them back through LogicLines
// as one byte per sample, with one bit per channel. The same codes go through a plain loop that
// decides one sample at a time, and both results must agree for each piece size, so a state lost
// between two reads shows up as a difference.
constexpr std::size_t kSamples = 20000;

// Runs of low and high codes whose edges cross the levels back and forth.
std::vector<uint8_t> noisyLine(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> codes(kSamples);
    bool high = false;
    for (std::size_t i = 0; i < kSamples;) {
        const std::size_t run = 1 + random() % 300;
        for (std::size_t k = 0; k < run && i < kSamples; ++k, ++i) {
            // The first six samples of a run vary by -60 to 59, the rest by -4 to 4. A low run can
            // thus start with codes up to 109 and a high run with codes down to 140, both inside
            // the band of 100 to 150 used below, where the previous state must hold.
            const int noise = k < 6 ? static_cast<int>(random() % 120) - 60 : static_cast<int>(random() % 9) - 4;
            codes[i] = static_cast<uint8_t>(std::clamp((high ? 200 : 50) + noise, 0, 255));
        }
        high = !high;
    }
    return codes;
}

std::vector<uint8_t> reference(const std::vector<const ostrel::wfmtool::OpenChannel*>& channels,
                               const std::vector<ostrel::wfmtool::LogicLevels>& levels,
                               const std::vector<std::vector<uint8_t>>& codes) {
    std::vector<uint8_t> out(kSamples, 0);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const ostrel::wfmtool::ChannelScaling& s = channels[k]->scaling();
        // A first value between the levels has no earlier state to keep, so the midpoint decides:
        // with levels 1 and 3, a value of 2 starts high.
        bool state = s.value(codes[k][0]) >= (levels[k].low + levels[k].high) / 2;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double v = s.value(codes[k][i]);
            // Both comparisons are strict, so a value equal to a level leaves the state as it was.
            if (v > levels[k].high) state = true;
            if (v < levels[k].low) state = false;
            out[i] = static_cast<uint8_t>(out[i] | (state ? 1u << k : 0u));
        }
    }
    return out;
}

TEST(LogicLines, AgreeWithAPlainHysteresisAtEveryPieceSize) {
    TempDir dir;
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    const std::vector<std::vector<uint8_t>> codes{noisyLine(1), noisyLine(2)};
    file.channels[0] = {1.0f, 0.0f, 0, codes[0]};
    file.channels[1] = {-2.0f, 0.5f, 0, codes[1]};  // a negative scale: high codes are low values
    const std::string path = dir.write(writer::build(file));
    Opened opened(Family::Corvel, path);
    ASSERT_TRUE(opened);
    const ostrel::wfmtool::OpenChannel a(opened.api(), opened.get(), 0), b(opened.api(), opened.get(), 1);
    const std::vector<const ostrel::wfmtool::OpenChannel*> channels{&a, &b};
    const auto levelsAt = [](const ostrel::wfmtool::OpenChannel& c, int lowCode, int highCode) {
        const double x = c.scaling().value(static_cast<uint8_t>(lowCode)),
                     y = c.scaling().value(static_cast<uint8_t>(highCode));
        // Under a negative scale the higher code has the lower value, so the two are sorted to
        // keep low below high.
        return ostrel::wfmtool::LogicLevels{std::min(x, y), std::max(x, y)};
    };
    const std::vector<ostrel::wfmtool::LogicLevels> levels{levelsAt(a, 100, 150), levelsAt(b, 90, 170)};
    const std::vector<uint8_t> expected = reference(channels, levels, codes);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000}, kSamples}) {
        ostrel::wfmtool::LogicLines lines(channels, levels, 0, static_cast<int64_t>(kSamples));
        std::vector<uint8_t> got(kSamples);
        // Counts the samples received so far; once it reaches kSamples the loop asks for 0 more,
        // and a read of 0 ends it.
        std::size_t at = 0;
        while (const std::size_t n = lines.read(got.data() + at, std::min(piece, kSamples - at))) at += n;
        EXPECT_EQ(at, kSamples);
        EXPECT_EQ(got, expected) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace ostrel::test
