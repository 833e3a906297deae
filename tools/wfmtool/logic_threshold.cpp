#include "tools/wfmtool/logic_threshold.h"

#include <algorithm>

namespace wfmtool {

LogicLines::LogicLines(const std::vector<const OpenChannel*>& channels, const std::vector<LogicLevels>& levels,
                       int64_t start, int64_t count)
    : start_(start), next_(start), end_(start + count) {
    for (std::size_t k = 0; k < channels.size(); ++k) {
        Line line{channels[k], {}, {}, 0};
        const ChannelScaling& scaling = channels[k]->scaling();
        for (int code = 0; code < 256; ++code) {
            const double value = scaling.value(static_cast<uint8_t>(code));
            line.high[static_cast<std::size_t>(code)] = value > levels[k].high ? 1 : 0;
            line.keep[static_cast<std::size_t>(code)] = value >= levels[k].low && value <= levels[k].high ? 1 : 0;
        }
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
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        line.channel->read(next_, codes_.data(), n);
        uint8_t state = line.state;
        const auto bit = static_cast<unsigned>(k);
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t code = codes_[i];
            state = static_cast<uint8_t>(line.high[code] | (state & line.keep[code]));
            out[i] = static_cast<uint8_t>(out[i] | (state << bit));
        }
        line.state = state;
    }
    next_ += static_cast<int64_t>(n);
    return n;
}

}  // namespace wfmtool
