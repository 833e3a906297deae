/*
 * Checks a requested start and count against the longest channel and cuts the count to the samples
 * that exist.
 */
#include "tools/wfmtool/sample_range.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ostrel::wfmtool {

SampleRange resolveRange(int64_t longest, int64_t start, std::optional<int64_t> count) {
    if (start < 0) throw std::runtime_error("--start " + std::to_string(start) + " is negative");
    if (count && *count < 0) throw std::runtime_error("--count " + std::to_string(*count) + " is negative");
    if (start > longest)
        throw std::runtime_error("--start " + std::to_string(start) + " lies beyond the last sample (" +
                                 std::to_string(longest) + " samples)");
    // A start equal to longest passes and gives an empty range. With 1000 samples, start 900 and
    // count 500 give 100; comparing with the remainder avoids a sum start + count that could
    // overflow.
    const int64_t available = longest - start;
    return {start, count ? std::min(*count, available) : available};
}

}  // namespace ostrel::wfmtool
