// The crossing scan's search for the first code outside a band, against one
// comparison at a time: wherever that code lies (in a block of 32, of 16,
// in the tail, or nowhere), from any start, for bands at both ends of the
// codes, one code wide and every code wide.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "measure/band_scan.h"

namespace ostrel::measure {
namespace {

std::size_t oneAtATime(const std::vector<uint8_t>& codes, std::size_t from, uint8_t lo, uint8_t span) {
    for (std::size_t i = from; i < codes.size(); ++i)
        if (static_cast<uint8_t>(codes[i] - lo) > span) return i;
    return codes.size();
}

struct Band {
    uint8_t lo, span;
};

TEST(BandScan, FindsTheFirstCodeOutsideWhereverItLies) {
    std::mt19937 random(5);
    for (const Band band : {Band{0, 0}, Band{40, 7}, Band{120, 63}, Band{200, 55}, Band{255, 0}, Band{0, 254}}) {
        std::uniform_int_distribution<int> inside(band.lo, band.lo + band.span);
        for (std::size_t n = 0; n <= 80; ++n) {
            std::vector<uint8_t> codes(n);
            for (uint8_t& c : codes) c = static_cast<uint8_t>(inside(random));
            // Every position of one code outside, and none.
            for (std::size_t outside = 0; outside <= n; ++outside) {
                std::vector<uint8_t> probe = codes;
                if (outside < n) probe[outside] = static_cast<uint8_t>(band.lo + band.span + 1);
                for (std::size_t from = 0; from <= n; from += 1 + from / 8) {
                    const std::size_t want = oneAtATime(probe, from, band.lo, band.span);
                    ASSERT_EQ(firstOutside(probe.data(), from, n, band.lo, band.span), want)
                        << "band " << int(band.lo) << "+" << int(band.span) << ", n " << n << ", outside at " << outside
                        << ", from " << from;
                }
            }
        }
    }
}

TEST(BandScan, RandomCodesAndTheWholeRange) {
    std::mt19937 random(9);
    std::vector<uint8_t> codes(4096);
    for (uint8_t& c : codes) c = static_cast<uint8_t>(random());
    for (int lo = 0; lo < 256; lo += 15)
        for (const int span : {0, 1, 16, 128, 255 - lo}) {
            for (std::size_t from = 0; from < codes.size(); from = oneAtATime(codes, from, lo, span) + 1) {
                const auto l = static_cast<uint8_t>(lo), s = static_cast<uint8_t>(span);
                ASSERT_EQ(firstOutside(codes.data(), from, codes.size(), l, s), oneAtATime(codes, from, l, s))
                    << lo << " " << span << " " << from;
            }
        }
}

}  // namespace
}  // namespace ostrel::measure
