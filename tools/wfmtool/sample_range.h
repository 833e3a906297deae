// The samples a command works on (--start, --count).
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::wfmtool {

// The samples a range covers. A start beyond the longest channel is an error;
// a count reaching past it is shortened to what exists.
struct SampleRange {
    int64_t start = 0;
    int64_t count = 0;
};
SampleRange resolveRange(int64_t longest, int64_t start, std::optional<int64_t> count);

}  // namespace ostrel::wfmtool
