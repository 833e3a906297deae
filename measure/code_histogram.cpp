/*
 * Counts codes into 256 bins and derives sums, extremes and the two state levels from those bins
 * alone. Samples are first counted in four tables, which are folded into the 64-bit bins after
 * each run. Derived values are computed afresh on each call, so they reflect all that add and
 * merge have put in so far.
 */
#include "measure/code_histogram.h"

#include <algorithm>

#include "measure/narrow_chunks.h"

namespace ostrel::measure {

CodeSums CodeHistogram::add(const uint8_t* codes, std::size_t n) noexcept {
    CodeSums added;
    // Each run of at most 2^30 samples stays exact in the tables' 32 bits.
    constexpr std::size_t kRun = std::size_t{1} << 30;
    while (n > 0) {
        const std::size_t take = n < kRun ? n : kRun;
        // Zeroed for each run: the fold below adds whole tables to counts_, so leftovers would be
        // counted twice.
        CodeTables tables{};
        std::size_t i = countChunks(codes, take, tables);
        for (; i + 4 <= take; i += 4) countFour(codes + i, tables);
        for (; i < take; ++i) ++tables[0][codes[i]];
        for (int c = 0; c < 256; ++c) {
            const uint64_t count = uint64_t{tables[0][c]} + tables[1][c] + tables[2][c] + tables[3][c];
            counts_[c] += count;
            added.sum += count * static_cast<uint64_t>(c);
            added.squares += count * static_cast<uint64_t>(c * c);
        }
        count_ += static_cast<int64_t>(take);
        added.count += static_cast<int64_t>(take);
        codes += take;
        n -= take;
    }
    return added;
}

void CodeHistogram::merge(const CodeHistogram& other) noexcept {
    for (int c = 0; c < 256; ++c) counts_[c] += other.counts_[c];
    count_ += other.count_;
}

CodeHistogram CodeHistogram::reversed() const noexcept {
    CodeHistogram r = *this;
    std::reverse(r.counts_.begin(), r.counts_.end());
    return r;
}

int CodeHistogram::lowest() const noexcept {
    // With no samples this stops at 255, and highest() at 0.
    int c = 0;
    while (c < 255 && counts_[c] == 0) ++c;
    return c;
}

int CodeHistogram::highest() const noexcept {
    int c = 255;
    while (c > 0 && counts_[c] == 0) --c;
    return c;
}

uint64_t CodeHistogram::sum() const noexcept {
    uint64_t s = 0;
    for (int c = 0; c < 256; ++c) s += counts_[c] * static_cast<uint64_t>(c);
    return s;
}

uint64_t CodeHistogram::sumOfSquares() const noexcept {
    uint64_t s = 0;  // at most 2^31 x 255^2 < 2^47
    for (int c = 0; c < 256; ++c) s += counts_[c] * static_cast<uint64_t>(c * c);
    return s;
}

int CodeHistogram::modeIn(int from, int to) const noexcept {
    // The strict comparison keeps the smaller code on a tie; from is returned even when the range
    // is empty.
    int best = from;
    for (int c = from + 1; c <= to; ++c)
        if (counts_[c] > counts_[best]) best = c;
    return best;
}

int CodeHistogram::baseCode() const noexcept {
    const int lo = lowest(), hi = highest();
    return modeIn(lo, (lo + hi) / 2);
}

int CodeHistogram::topCode() const noexcept {
    const int lo = lowest(), hi = highest();
    // With codes 10 to 13 the middle is 11, so base is sought in 10..11 and top in 12..13.
    return modeIn((lo + hi) / 2 + 1, hi);
}

}  // namespace ostrel::measure
