/*
 * Reduces a stream of 8-bit samples to one extent per column. measure is const and writes only
 * into the caller's piece, while merge updates the shared columns and the count of samples seen;
 * add runs both through scratch_. Merging takes first from the earliest piece and last from the
 * latest, so pieces merged out of order would give wrong ends.
 */
#include "tools/wfmtool/minmax.h"

#include "tools/common/column_binning.h"
#include "tools/common/sample_extremes.h"

#include <algorithm>

namespace ostrel::wfmtool {

MinMaxColumns::MinMaxColumns(uint64_t sampleCount, uint32_t columns)
    : sampleCount_(sampleCount), columns_(std::max<uint32_t>(columns, 1)) {}

uint64_t MinMaxColumns::firstOfColumn(uint64_t c) const noexcept {
    return ostrel::tools::columnStart(sampleCount_, static_cast<uint32_t>(columns_.size()), c);
}

uint32_t MinMaxColumns::columnOf(uint64_t index) const noexcept {
    return ostrel::tools::columnOf(index, sampleCount_, static_cast<uint32_t>(columns_.size()));
}

void MinMaxColumns::measure(uint64_t index, const uint8_t* samples, std::size_t count, PieceExtents& piece) const {
    piece.columns.clear();
    piece.firstColumn = columnOf(index);
    // The inner min keeps the subtraction from wrapping. With 100 samples in all, index 90 and
    // count 20 end at 100, while index 120 ends at 120 and the loop does not run.
    const uint64_t end = index + std::min<uint64_t>(count, sampleCount_ - std::min(index, sampleCount_));
    for (uint64_t at = index; at < end;) {
        const uint32_t c = columnOf(at);
        // Each pass covers one column's share of the piece. With 10 samples in 4 columns the
        // columns start at 0, 3, 5 and 8, so a piece of samples 2 to 5 splits into [2, 3), [3, 5)
        // and [5, 6).
        const uint64_t stop = std::min(end, firstOfColumn(uint64_t{c} + 1));
        piece.columns.resize(c - piece.firstColumn);  // columns no sample falls into stay empty
        ColumnExtent extent;
        extent.first = *samples;
        extent.last = samples[stop - at - 1];
        ostrel::tools::widenExtremes(samples, static_cast<std::size_t>(stop - at), extent.min, extent.max);
        piece.columns.push_back(extent);
        samples += stop - at;
        at = stop;
    }
}

void MinMaxColumns::merge(const PieceExtents& piece, std::size_t count) noexcept {
    for (std::size_t k = 0; k < piece.columns.size(); ++k) {
        const ColumnExtent& part = piece.columns[k];
        if (part.empty()) continue;
        ColumnExtent& whole = columns_[piece.firstColumn + k];
        // A column no earlier piece reached starts with this piece's first sample.
        if (whole.empty()) whole.first = part.first;
        whole.min = std::min(whole.min, part.min);
        whole.max = std::max(whole.max, part.max);
        whole.last = part.last;
    }
    // count may reach past the end, where measure drops the surplus; the cap makes any later add
    // measure an empty range.
    seen_ = std::min<uint64_t>(sampleCount_, seen_ + count);
}

void MinMaxColumns::add(const uint8_t* samples, std::size_t count) {
    measure(seen_, samples, count, scratch_);
    merge(scratch_, count);
}

}  // namespace ostrel::wfmtool
