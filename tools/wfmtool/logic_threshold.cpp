/*
 * Turns the codes of several channels into bytes holding one bit per channel. The constructor
 * builds one hysteresis per channel from its scaling and level pair, and read then advances all
 * lines together over the same samples. Channels are held by pointer and must outlive the object,
 * and levels needs an entry for each of them.
 */
#include "tools/wfmtool/logic_threshold.h"

#include <algorithm>
#include <chrono>

namespace ostrel::wfmtool {

LogicLines::LogicLines(const std::vector<const OpenChannel*>& channels, const std::vector<LogicLevels>& levels,
                       int64_t start, int64_t count)
    : start_(start), next_(start), end_(start + count) {
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const ChannelScaling& s = channels[k]->scaling();
        Line line{channels[k],
                  ostrel::tools::Hysteresis(int64_t{s.yRef} + s.yOr, s.yInc, levels[k].low, levels[k].high)};
        if (count > 0) {
            // With no samples there is no first code to read, so the starting level is left alone.
            uint8_t first = 0;
            channels[k]->read(start, &first, 1);
            line.hysteresis.startAt(first);
        }
        lines_.push_back(line);
    }
}

std::size_t LogicLines::read(uint8_t* out, std::size_t most) {
    // Near the end the piece shrinks to what is left: with 10 samples remaining and room for 64, n
    // is 10.
    const auto n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(most), end_ - next_));
    if (n == 0) return 0;
    std::fill(out, out + n, uint8_t{0});
    codes_.resize(n);
    using Clock = std::chrono::steady_clock;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        const Clock::time_point started = Clock::now();
        line.channel->read(next_, codes_.data(), n);
        const Clock::time_point read = Clock::now();
        line.hysteresis.convert(codes_.data(), n, out, static_cast<unsigned>(k));
        readSeconds_ += std::chrono::duration<double>(read - started).count();
        thresholdSeconds_ += std::chrono::duration<double>(Clock::now() - read).count();
    }
    next_ += static_cast<int64_t>(n);
    return n;
}

}  // namespace ostrel::wfmtool
