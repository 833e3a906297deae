// The vector min/max against std::minmax_element, with every kernel this
// processor runs: every length around the vector widths and steps, any
// alignment, the extremes at either end, and starting extremes that the
// samples do or do not widen.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tools/common/sample_extremes.h"

namespace {

using ostrel::tools::bucketExtremes;
using ostrel::tools::ExtremesKernel;
using ostrel::tools::extremesKernels;
using ostrel::tools::kExtremesBucket;
using ostrel::tools::widenExtremes;

std::string nameOf(ExtremesKernel k) {
    return k == ExtremesKernel::Avx512 ? "AVX-512" : k == ExtremesKernel::Avx2 ? "AVX2" : "portable";
}

// Samples in [40, 200) with the smallest and largest one placed where a
// vector loop most easily misses it.
std::vector<uint8_t> samplesWithExtremesAt(std::size_t n, std::size_t lowAt, std::size_t highAt, uint32_t seed) {
    // A given seed produces the same samples on every run, so a failing case can be repeated
    // exactly.
    std::mt19937 rng(seed);
    std::vector<uint8_t> s(n);
    for (auto& v : s) v = static_cast<uint8_t>(40 + rng() % 160);
    // The guard keeps the modulo from dividing by zero. The high value is written last, so when
    // both places coincide, as with n = 1, only 251 remains; callers therefore take the expected
    // values from the samples.
    if (n > 0) {
        s[lowAt % n] = 3;
        s[highAt % n] = 251;
    }
    return s;
}

TEST(SampleExtremes, EqualsAPlainMinMaxForEveryLengthAlignmentAndPlace) {
    std::vector<std::size_t> lengths;
    // Each base is followed by short and nearly full tails, for example 64 + 1 = 65 and 64 + 63 =
    // 127. Some lengths occur twice, such as 31 from 0 + 31 and 16 + 15, but with other samples
    // because the seed advances.
    for (std::size_t base : {0u, 16u, 32u, 64u, 128u, 256u, 512u, 65536u})
        for (std::size_t d : {0u, 1u, 2u, 15u, 31u, 63u, 127u, 255u}) lengths.push_back(base + d);
    uint32_t seed = 1;
    for (const ExtremesKernel kernel : extremesKernels())
        for (const std::size_t n : lengths)
            for (const std::size_t offset : {0u, 1u, 7u, 33u})
                for (const auto& [lowAt, highAt] :
                     {std::pair<std::size_t, std::size_t>{0, n - 1}, {n - 1, 0}, {n / 2, n / 3}}) {
                    // The places are moved by offset too, so they land at s[lowAt] and s[highAt]
                    // within the tested range. For n = 0 the n - 1 above wraps around, which does
                    // no harm because the helper reduces it modulo the size or skips an empty
                    // buffer.
                    const auto buffer = samplesWithExtremesAt(n + offset, lowAt + offset, highAt + offset, seed++);
                    const uint8_t* s = buffer.data() + offset;
                    // This is the empty range: any sample widens it, and with no samples it must
                    // come back unchanged.
                    uint8_t lo = 255, hi = 0;
                    widenExtremes(kernel, s, n, lo, hi);
                    const std::string what = nameOf(kernel) + ", length " + std::to_string(n) + ", offset " +
                                             std::to_string(offset) + ", low at " + std::to_string(lowAt) +
                                             ", high at " + std::to_string(highAt);
                    if (n == 0) {
                        EXPECT_EQ(lo, 255) << what;
                        EXPECT_EQ(hi, 0) << what;
                        // With no samples minmax_element returns the end pointer, which must not
                        // be dereferenced below.
                        continue;
                    }
                    const auto [mn, mx] = std::minmax_element(s, s + n);
                    EXPECT_EQ(lo, *mn) << what;
                    EXPECT_EQ(hi, *mx) << what;
                }
}

TEST(SampleExtremes, WidensTheExtremesItStartsFromAndNeverNarrowsThem) {
    const auto s = samplesWithExtremesAt(1000, 10, 990, 5);  // 3 and 251
    struct Case {
        uint8_t lo, hi, wantLo, wantHi;
    };
    for (const ExtremesKernel kernel : extremesKernels())
        for (const Case c :
             {Case{255, 0, 3, 251}, Case{1, 254, 1, 254}, Case{100, 100, 3, 251}, Case{2, 100, 2, 251}}) {
            // The shorter length stops before index 990, so 3 is still seen but 251 is not, and
            // the largest sample is at most 199.
            for (const std::size_t n : {1000u, 300u}) {
                uint8_t lo = c.lo, hi = c.hi;
                widenExtremes(kernel, s.data(), n, lo, hi);
                const auto [mn, mx] = std::minmax_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
                EXPECT_EQ(lo, std::min(c.lo, *mn))
                    << nameOf(kernel) << ", " << int{c.lo} << ".." << int{c.hi} << " over " << n;
                EXPECT_EQ(hi, std::max(c.hi, *mx))
                    << nameOf(kernel) << ", " << int{c.lo} << ".." << int{c.hi} << " over " << n;
                // The typed results assume both extremes were read, which holds only for the full
                // length. Starting from 2 and 100, for example, the low stays 2 because 3 is
                // larger, while the high rises to 251.
                if (n == 1000) {
                    EXPECT_EQ(lo, c.wantLo);
                    EXPECT_EQ(hi, c.wantHi);
                }
            }
        }
}

TEST(SampleExtremes, EachBucketIsThePlainMinMaxOfItsOwnSamples) {
    constexpr std::size_t kBuckets = 37;
    std::mt19937 rng(11);
    std::vector<uint8_t> s(kBuckets * kExtremesBucket + 1);
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    // One bucket of equal samples, one with 0 and 255 on its two edges, one with them just outside.
    std::fill_n(s.begin() + 5 * kExtremesBucket, kExtremesBucket, 77);
    // At offset 1 each bucket starts one sample later, so the 0 at the start of bucket 9 becomes
    // the last sample of bucket 8, and the 255 just behind bucket 12 becomes its last.
    s[9 * kExtremesBucket] = 0, s[10 * kExtremesBucket - 1] = 255;
    s[12 * kExtremesBucket - 1] = 0, s[13 * kExtremesBucket] = 255;
    for (const ExtremesKernel kernel : extremesKernels())
        for (const std::size_t offset : {0u, 1u}) {
            // Fresh arrays for each run, one slot longer than the most buckets written, keep the
            // 0xAA marker behind the results meaningful.
            std::vector<uint8_t> mins(kBuckets + 1, 0xAA), maxs(kBuckets + 1, 0xAA);
            // Offset 1 asks for 36 buckets instead of 37, so the shifted read still ends inside
            // the array.
            bucketExtremes(kernel, s.data() + offset, kBuckets - offset, mins.data(), maxs.data());
            for (std::size_t b = 0; b < kBuckets - offset; ++b) {
                const uint8_t* first = s.data() + offset + b * kExtremesBucket;
                const auto [mn, mx] = std::minmax_element(first, first + kExtremesBucket);
                ASSERT_EQ(mins[b], *mn) << nameOf(kernel) << ", bucket " << b << ", offset " << offset;
                ASSERT_EQ(maxs[b], *mx) << nameOf(kernel) << ", bucket " << b << ", offset " << offset;
            }
            EXPECT_EQ(mins[kBuckets - offset], 0xAA) << "nothing written past the last bucket";
            EXPECT_EQ(maxs[kBuckets - offset], 0xAA) << "nothing written past the last bucket";
        }
}

}  // namespace
