// Analog channels as logic lines: each sample's value against two levels
// with hysteresis. A line goes high above its high level and low below its
// low level, and keeps its level between them; it starts at the level its
// first sample is nearer to. Read in step over the channels, a piece at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/decode/decode_module.h"
#include "tools/wfmtool/streaming.h"

namespace wfmtool {

struct LogicLevels {
    double low = 0, high = 0;  // in the channel's unit, low < high
};

class LogicLines final : public ostrel::decode::LogicSource {
public:
    // Channel k becomes bit k (at most eight); samples [start, start + count).
    LogicLines(const std::vector<const OpenChannel*>& channels, const std::vector<LogicLevels>& levels, int64_t start,
               int64_t count);

    std::size_t read(uint8_t* out, std::size_t most) override;

    int64_t delivered() const noexcept { return next_ - start_; }

private:
    struct Line {
        const OpenChannel* channel;
        // Per code: 1 when it sets the line high; 1 when it leaves the line as it was.
        std::array<uint8_t, 256> high{}, keep{};
        uint8_t state = 0;
    };
    std::vector<Line> lines_;
    std::vector<uint8_t> codes_;
    int64_t start_, next_, end_;
};

}  // namespace wfmtool
