// The crossing scan split into segments scanned apart and joined in order
// gives the edges of one scan from the start, bit for bit, whatever the
// segment sizes and wherever they cut: in a state not yet known, in the
// middle of an edge, inside a slow ramp longer than several segments; and so
// does a segment scanned again from the joined state (the path of a segment
// with too many edges to keep).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "measure/edge_finder.h"

namespace ostrel::measure {
namespace {

bool sameEdge(const Edge& a, const Edge& b) {
    return a.rising == b.rising && std::memcmp(&a.low, &b.low, sizeof a.low) == 0 &&
           std::memcmp(&a.mid, &b.mid, sizeof a.mid) == 0 && std::memcmp(&a.high, &b.high, sizeof a.high) == 0 &&
           a.after == b.after;
}

std::vector<Edge> wholeScan(const EdgeFinder& blank, const std::vector<uint8_t>& codes, int64_t first) {
    EdgeFinder finder = blank;
    std::vector<Edge> edges;
    finder.add(codes.data(), first, codes.size(), [&](const Edge& e) { edges.push_back(e); });
    return edges;
}

// Segments of the given sizes (cycled), each scanned by its own finder and
// joined, or, where rescan says so, scanned again by the joined finder.
std::vector<Edge> joinedScan(const EdgeFinder& blank, const std::vector<uint8_t>& codes, int64_t first,
                             const std::vector<std::size_t>& sizes, std::mt19937& rescan) {
    EdgeFinder joined = blank;
    std::vector<Edge> edges;
    const auto keep = [&](const Edge& e) { edges.push_back(e); };
    std::size_t at = 0;
    for (std::size_t k = 0; at < codes.size(); ++k) {
        const std::size_t n = std::min(sizes[k % sizes.size()], codes.size() - at);
        const int64_t index = first + static_cast<int64_t>(at);
        if (rescan() % 4 == 0) {
            joined.add(codes.data() + at, index, n, keep);
        } else {
            EdgeFinder segment = blank;
            if (at > 0) segment.startAfter(codes[at - 1]);
            std::vector<Edge> found;
            segment.add(codes.data() + at, index, n, [&](const Edge& e) { found.push_back(e); });
            joined.join(segment, found.data(), found.size(), keep);
        }
        at += n;
    }
    return edges;
}

// Noisy pulses of random widths, slow ramps through the levels, stretches of
// noise around one level and of random codes.
std::vector<uint8_t> hostileSignal(std::mt19937& random, std::size_t n) {
    std::vector<uint8_t> codes;
    std::uniform_int_distribution<int> noise(-6, 6);
    while (codes.size() < n) {
        switch (random() % 4) {
            case 0: {  // a pulse
                const std::size_t width = 1 + random() % 300;
                for (std::size_t i = 0; i < width; ++i) codes.push_back(static_cast<uint8_t>(200 + noise(random)));
                for (std::size_t i = 0; i < width; ++i) codes.push_back(static_cast<uint8_t>(40 + noise(random)));
                break;
            }
            case 1: {  // a ramp up or down over up to 3000 samples
                const int length = 2 + static_cast<int>(random() % 3000);
                const bool up = random() % 2 == 0;
                for (int i = 0; i < length; ++i) {
                    const int c = 40 + 160 * (up ? i : length - 1 - i) / (length - 1) + noise(random) / 3;
                    codes.push_back(static_cast<uint8_t>(std::clamp(c, 0, 255)));
                }
                break;
            }
            case 2: {  // noise around the mid level
                const std::size_t length = random() % 2000;
                for (std::size_t i = 0; i < length; ++i) codes.push_back(static_cast<uint8_t>(120 + 2 * noise(random)));
                break;
            }
            default: {  // random codes: an edge almost every sample
                const std::size_t length = random() % 500;
                for (std::size_t i = 0; i < length; ++i) codes.push_back(static_cast<uint8_t>(random()));
            }
        }
    }
    codes.resize(n);
    return codes;
}

TEST(EdgeJoin, AnySegmentSizesGiveTheEdgesOfOneScan) {
    std::mt19937 random(7);
    const EdgeFinder blank(56.0, 120.0, 184.0);
    const std::vector<std::vector<std::size_t>> sizeSets{{1}, {2, 3}, {7}, {64, 1, 5}, {1000}, {4096, 13}, {65536}};
    for (int signal = 0; signal < 12; ++signal) {
        const std::vector<uint8_t> codes = hostileSignal(random, 200000);
        const int64_t first = static_cast<int64_t>(random() % 1000000);
        const std::vector<Edge> whole = wholeScan(blank, codes, first);
        ASSERT_GT(whole.size(), 100u);
        for (const std::vector<std::size_t>& sizes : sizeSets) {
            std::mt19937 rescan(static_cast<uint32_t>(signal));
            const std::vector<Edge> joined = joinedScan(blank, codes, first, sizes, rescan);
            ASSERT_EQ(joined.size(), whole.size()) << "signal " << signal << ", segments of " << sizes[0];
            for (std::size_t e = 0; e < whole.size(); ++e)
                ASSERT_TRUE(sameEdge(joined[e], whole[e]))
                    << "signal " << signal << ", segments of " << sizes[0] << ", edge " << e;
        }
    }
}

// Levels between codes and on codes, and a first segment that starts in
// each zone: the same.
TEST(EdgeJoin, LevelsOnAndBetweenCodes) {
    std::mt19937 random(11);
    for (const std::array<double, 3> levels :
         {std::array<double, 3>{40.0, 120.0, 200.0}, std::array<double, 3>{57.5, 120.25, 183.75},
          std::array<double, 3>{100.0, 101.0, 102.0}}) {
        const EdgeFinder blank(levels[0], levels[1], levels[2]);
        for (int signal = 0; signal < 4; ++signal) {
            const std::vector<uint8_t> codes = hostileSignal(random, 50000);
            const std::vector<Edge> whole = wholeScan(blank, codes, 0);
            std::mt19937 rescan(3);
            const std::vector<Edge> joined = joinedScan(blank, codes, 0, {17, 333, 1}, rescan);
            ASSERT_EQ(joined.size(), whole.size());
            for (std::size_t e = 0; e < whole.size(); ++e) ASSERT_TRUE(sameEdge(joined[e], whole[e])) << e;
        }
    }
}

}  // namespace
}  // namespace ostrel::measure
