#include "tools/wfmtool/logic_threshold.h"

#include <algorithm>
#include <chrono>

namespace wfmtool {

LogicLines::LogicLines(const std::vector<const OpenChannel*>& channels, const std::vector<LogicLevels>& levels,
                       int64_t start, int64_t count)
    : start_(start), next_(start), end_(start + count) {
    for (std::size_t k = 0; k < channels.size(); ++k) {
        Line line{channels[k], 0, 255, 0, 0};
        const ChannelScaling& scaling = channels[k]->scaling();
        line.flip = scaling.yInc < 0 ? 0xFF : 0;
        const auto valueOf = [&](int flipped) { return scaling.value(static_cast<uint8_t>(flipped ^ line.flip)); };
        while (line.high >= 0 && valueOf(line.high) > levels[k].high) --line.high;
        while (line.low <= 255 && valueOf(line.low) < levels[k].low) ++line.low;
        // The first sample's level: the one nearer its value.
        if (count > 0) {
            uint8_t first = 0;
            channels[k]->read(start, &first, 1);
            line.state = scaling.value(first) >= (levels[k].low + levels[k].high) / 2 ? 1 : 0;
        }
        lines_.push_back(line);
    }
}

std::size_t LogicLines::read(uint8_t* out, std::size_t most) {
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
        convert(line, static_cast<unsigned>(k), out, n);
        readSeconds_ += std::chrono::duration<double>(read - started).count();
        thresholdSeconds_ += std::chrono::duration<double>(Clock::now() - read).count();
    }
    next_ += static_cast<int64_t>(n);
    return n;
}

// Blocks where no code lies between the levels (a logic line away from its
// edges) take a vectorised pass; the others the sample-by-sample hysteresis.
void LogicLines::convert(Line& line, unsigned bit, uint8_t* out, std::size_t n) const {
    constexpr std::size_t kBlock = 64;
    const uint8_t* codes = codes_.data();
    const uint8_t flip = line.flip;
    const int high = line.high, low = line.low;
    // Codes low..high keep the line (none when high < low); in bytes, so the block tests vectorise.
    const bool keeps = high >= low;
    const auto lowCode = static_cast<uint8_t>(keeps ? low : 0), span = static_cast<uint8_t>(keeps ? high - low : 0);
    const auto highCode = static_cast<uint8_t>(std::clamp(high, 0, 255));
    const bool neverHigh = high >= 255, alwaysHigh = high < 0;
    const auto one = static_cast<uint8_t>(1u << bit);
    uint8_t state = line.state;
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t end = std::min(n, at + kBlock);
        uint8_t keeping = 0;
        if (keeps)
            for (std::size_t i = at; i < end; ++i)
                keeping |= static_cast<uint8_t>(static_cast<uint8_t>((codes[i] ^ flip) - lowCode) <= span);
        if (keeping == 0 && !neverHigh && !alwaysHigh) {
            for (std::size_t i = at; i < end; ++i)
                out[i] = static_cast<uint8_t>(out[i] | (((codes[i] ^ flip) > highCode) ? one : 0));
            state = static_cast<uint8_t>((codes[end - 1] ^ flip) > highCode);
            continue;
        }
        for (std::size_t i = at; i < end; ++i) {
            const int code = codes[i] ^ flip;
            state = static_cast<uint8_t>((code > high) | (state & (code >= low)));
            out[i] = static_cast<uint8_t>(out[i] | (state << bit));
        }
    }
    line.state = state;
}

}  // namespace wfmtool
