#include "tools/wfmtool/minmax.h"

#include <algorithm>

namespace wfmtool {

__extension__ typedef unsigned __int128 Wide;  // products of an index and a column count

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
        // A plain loop over a contiguous run: the compiler vectorises it.
        uint8_t lo = columns_[c].min;
        uint8_t hi = columns_[c].max;
        for (const uint8_t* s = samples; s != samples + (stop - seen_); ++s) {
            lo = std::min(lo, *s);
            hi = std::max(hi, *s);
        }
        columns_[c].min = lo;
        columns_[c].max = hi;
        samples += stop - seen_;
        seen_ = stop;
    }
}

}  // namespace wfmtool
