// Analog channels as logic lines: each sample's value against two levels
// with hysteresis. A line goes high above its high level and low below its
// low level, and keeps its level between them; it starts at the level its
// first sample is nearer to. Read in step over the channels, a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/hysteresis.h"
#include "tools/decode/decode_module.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/logic_levels.h"
#include "tools/wfmtool/open_channel.h"

namespace ostrel::wfmtool {

class LogicLines final : public ostrel::decode::LogicSource {
public:
    // Channel k becomes bit k (at most eight); samples [start, start + count).
    LogicLines(const std::vector<const OpenChannel*>& channels, const std::vector<LogicLevels>& levels, int64_t start,
               int64_t count);

    std::size_t read(uint8_t* out, std::size_t most) override;

    int64_t delivered() const noexcept { return next_ - start_; }
    // Seconds spent reading the channels, and turning their codes into lines.
    double readSeconds() const noexcept { return readSeconds_; }
    double thresholdSeconds() const noexcept { return thresholdSeconds_; }

private:
    struct Line {
        const OpenChannel* channel;
        ostrel::tools::Hysteresis hysteresis;
    };
    std::vector<Line> lines_;
    std::vector<uint8_t> codes_;
    int64_t start_, next_, end_;
    double readSeconds_ = 0, thresholdSeconds_ = 0;
};

}  // namespace ostrel::wfmtool
