// The smallest and largest sample of each pixel column of a plot, gathered in
// one pass over the samples as they arrive in pieces. Sample i of n falls into
// column floor(i * columns / n), so every sample lands in exactly one column
// and a single-sample spike survives any reduction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wfmtool {

struct ColumnExtent {
    uint8_t min = 255;
    uint8_t max = 0;
    uint8_t first = 0;  // the column's first and last sample, where the trace
    uint8_t last = 0;   // comes in from the left and leaves to the right
    bool empty() const noexcept { return min > max; }
};

class MinMaxColumns {
public:
    // sampleCount samples spread over columns columns (columns > 0).
    MinMaxColumns(uint64_t sampleCount, uint32_t columns);

    // Takes the next count samples, in order; samples past sampleCount are ignored.
    void add(const uint8_t* samples, std::size_t count) noexcept;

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
};

}  // namespace wfmtool
