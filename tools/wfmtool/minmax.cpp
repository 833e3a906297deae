#include "tools/wfmtool/minmax.h"

#include <algorithm>

namespace wfmtool {

__extension__ typedef unsigned __int128 Wide;  // products of an index and a column count

namespace {

// Widens the extent to the run's samples. The inner loop of a fixed 64
// samples is one the compiler vectorises even at -O2 (a loop of unknown
// length it leaves scalar there, at a seventh of the speed).
void extremes(const uint8_t* samples, std::size_t count, ColumnExtent& extent) noexcept {
    constexpr std::size_t kBlock = 64;
    uint8_t lo = extent.min;
    uint8_t hi = extent.max;
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        const uint8_t* block = samples + i;
        uint8_t blockLo = lo, blockHi = hi;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const uint8_t v = block[k];
            blockLo = v < blockLo ? v : blockLo;
            blockHi = v > blockHi ? v : blockHi;
        }
        lo = blockLo;
        hi = blockHi;
    }
    for (; i < count; ++i) {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
    extent.min = lo;
    extent.max = hi;
}

}  // namespace

MinMaxColumns::MinMaxColumns(uint64_t sampleCount, uint32_t columns)
    : sampleCount_(sampleCount), columns_(std::max<uint32_t>(columns, 1)) {}

uint64_t MinMaxColumns::firstOfColumn(uint64_t c) const noexcept {
    const uint64_t n = columns_.size();
    return static_cast<uint64_t>((static_cast<Wide>(c) * sampleCount_ + n - 1) / n);
}

uint32_t MinMaxColumns::columnOf(uint64_t index) const noexcept {
    if (sampleCount_ == 0) return 0;
    return static_cast<uint32_t>(static_cast<Wide>(index) * columns_.size() / sampleCount_);
}

void MinMaxColumns::add(const uint8_t* samples, std::size_t count) noexcept {
    const uint64_t take = std::min<uint64_t>(count, sampleCount_ - seen_);
    const uint64_t end = seen_ + take;
    while (seen_ < end) {
        const uint32_t c = columnOf(seen_);
        const uint64_t stop = std::min(end, firstOfColumn(uint64_t{c} + 1));
        if (seen_ == firstOfColumn(c)) columns_[c].first = *samples;
        columns_[c].last = samples[stop - seen_ - 1];
        extremes(samples, static_cast<std::size_t>(stop - seen_), columns_[c]);
        samples += stop - seen_;
        seen_ = stop;
    }
}

}  // namespace wfmtool
