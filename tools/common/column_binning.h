// The one rule that splits count samples into width pixel columns, for the
// plot, the viewer's server and its page: column c covers the samples
// [columnStart(c), columnStart(c + 1)) with columnStart(c) = floor(c * count
// / width), so every sample lies in exactly one column and a one-sample spike
// survives any width. (The viewer's pyramid moves the inner boundaries of
// columns of 16384 samples or more down to its bucket edges; see
// minmax_pyramid.h.)
#pragma once

#include <cstdint>

namespace ostrel::tools {

__extension__ typedef unsigned __int128 ColumnProduct;  // an index times a column count

// The first sample of column c of count samples in width columns (c <= width).
inline uint64_t columnStart(uint64_t count, uint32_t width, uint64_t c) noexcept {
    return width == 0 ? 0 : static_cast<uint64_t>(static_cast<ColumnProduct>(c) * count / width);
}

// The column that holds sample i (i < count): the last c with columnStart(c) <= i.
inline uint32_t columnOf(uint64_t i, uint64_t count, uint32_t width) noexcept {
    if (count == 0 || width == 0) return 0;
    return static_cast<uint32_t>(((static_cast<ColumnProduct>(i) + 1) * width - 1) / count);
}

}  // namespace ostrel::tools
