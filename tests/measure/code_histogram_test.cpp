// The histogram of a piece, counted in chunks of 64 compared at once where
// they lie within 16 codes, against one count per sample: chunks whose
// first code lies at either end of the codes or anywhere within their
// band, bands one code too wide, chunks cut by the end of a piece, and
// random codes.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "measure/code_histogram.h"

namespace ostrel::measure {
namespace {

void expectCountsOf(const std::vector<uint8_t>& codes, const char* what) {
    std::array<int64_t, 256> want{};
    uint64_t sum = 0, squares = 0;
    for (const uint8_t c : codes) {
        ++want[c];
        sum += c;
        squares += uint64_t{c} * c;
    }
    CodeHistogram histogram;
    const CodeSums sums = histogram.add(codes.data(), codes.size());
    EXPECT_EQ(sums.sum, sum) << what;
    EXPECT_EQ(sums.squares, squares) << what;
    EXPECT_EQ(sums.count, static_cast<int64_t>(codes.size())) << what;
    EXPECT_EQ(histogram.sum(), sum) << what;
    EXPECT_EQ(histogram.sumOfSquares(), squares) << what;
    // The extremes and the two modes read every count.
    int lo = 0, hi = 255;
    while (lo < 255 && want[lo] == 0) ++lo;
    while (hi > 0 && want[hi] == 0) --hi;
    if (codes.empty()) return;
    EXPECT_EQ(histogram.lowest(), lo) << what;
    EXPECT_EQ(histogram.highest(), hi) << what;
    if (lo == hi) return;
    int base = lo, top = (lo + hi) / 2 + 1;
    for (int c = lo; c <= (lo + hi) / 2; ++c)
        if (want[c] > want[base]) base = c;
    for (int c = top; c <= hi; ++c)
        if (want[c] > want[top]) top = c;
    EXPECT_EQ(histogram.baseCode(), base) << what;
    EXPECT_EQ(histogram.topCode(), top) << what;
}

// Chunks of 64 codes from lo .. lo + width - 1, the chunk's first code at
// each place of that band; every chunk a count of its own.
TEST(CodeHistogram, NarrowChunksAnywhereInTheCodes) {
    std::mt19937 random(3);
    for (const int lo : {0, 1, 6, 7, 8, 100, 232, 239, 240, 241, 247, 248, 255})
        for (const int width : {1, 2, 8, 9, 15, 16, 17})
            for (int firstAt = 0; firstAt < width; ++firstAt) {
                std::vector<uint8_t> codes;
                for (int chunk = 0; chunk < 5; ++chunk)
                    for (int k = 0; k < 64; ++k) {
                        const int c = k == 0 ? lo + firstAt : lo + static_cast<int>(random() % width);
                        codes.push_back(static_cast<uint8_t>(std::min(c, 255)));
                    }
                expectCountsOf(codes, ("band " + std::to_string(lo) + "+" + std::to_string(width)).c_str());
            }
}

// Levels with noise, edges between them, random stretches and piece ends
// anywhere in a chunk.
TEST(CodeHistogram, MixedChunksAndAnyLength) {
    std::mt19937 random(4);
    std::vector<uint8_t> codes;
    while (codes.size() < 300000) {
        const int level = static_cast<int>(random() % 256), noise = 1 + static_cast<int>(random() % 20);
        const std::size_t run = random() % 700;
        for (std::size_t i = 0; i < run; ++i)
            codes.push_back(
                static_cast<uint8_t>(std::clamp(level + static_cast<int>(random() % noise) - noise / 2, 0, 255)));
        if (random() % 3 == 0)
            for (int i = 0; i < 100; ++i) codes.push_back(static_cast<uint8_t>(random()));
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000},
                                std::size_t{131071}, codes.size()})
        expectCountsOf(std::vector<uint8_t>(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(n)),
                       ("first " + std::to_string(n)).c_str());
}

// One code for a whole piece: every chunk counted by comparison into the
// same counts.
TEST(CodeHistogram, OneCodeThroughout) {
    for (const int code : {0, 128, 255})
        expectCountsOf(std::vector<uint8_t>(1 << 20, static_cast<uint8_t>(code)), "flat");
}

}  // namespace
}  // namespace ostrel::measure
