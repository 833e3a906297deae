// The smallest and largest sample of each pixel column of a plot, gathered in
// one pass over the samples as they arrive in pieces. The columns follow the
// tools' one rule (tools/common/column_binning.h): column c from sample
// floor(c * n / columns), so every sample lands in exactly one column and a
// single-sample spike survives any reduction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::wfmtool {

struct ColumnExtent {
    uint8_t min = 255;
    uint8_t max = 0;
    uint8_t first = 0;  // the column's first and last sample, where the trace
    uint8_t last = 0;   // comes in from the left and leaves to the right
    bool empty() const noexcept { return min > max; }
};

// The extents of the columns one piece of samples touches, worked out on its
// own (on any thread) and merged into the whole pass in the order of the pieces.
struct PieceExtents {
    uint32_t firstColumn = 0;
    std::vector<ColumnExtent> columns;  // from firstColumn on; first and last within the piece
};

class MinMaxColumns {
public:
    // sampleCount samples spread over columns columns (columns > 0).
    MinMaxColumns(uint64_t sampleCount, uint32_t columns);

    // Takes the next count samples, in order; samples past sampleCount are ignored.
    void add(const uint8_t* samples, std::size_t count);

    // The extents of samples [index, index + count) alone, into piece (its
    // memory is reused from call to call); samples past sampleCount are ignored.
    void measure(uint64_t index, const uint8_t* samples, std::size_t count, PieceExtents& piece) const;
    // Merges the piece of samples [index, index + count), measured as above;
    // pieces are merged in order, each starting where the last one ended.
    void merge(const PieceExtents& piece, std::size_t count) noexcept;

    uint64_t samplesSeen() const noexcept { return seen_; }
    // One extent per column; a column no sample falls into stays empty (when
    // there are fewer samples than columns).
    const std::vector<ColumnExtent>& columns() const noexcept { return columns_; }
    // The column sample index falls into.
    uint32_t columnOf(uint64_t index) const noexcept;

private:
    // The first sample index of column c: ceil(c * sampleCount / columns).
    uint64_t firstOfColumn(uint64_t c) const noexcept;

    uint64_t sampleCount_;
    std::vector<ColumnExtent> columns_;
    uint64_t seen_ = 0;
    PieceExtents scratch_;  // the piece add() measures
};

}  // namespace ostrel::wfmtool
