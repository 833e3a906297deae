// Volts and seconds from a channel's raw samples and indices.
#pragma once

#include <cstdint>

namespace ostrel::wfmtool {

// The scaling getters of a channel, taken once when it is opened.
struct ChannelScaling {
    int32_t length = 0;
    int32_t yRef = 0;
    int32_t yOr = 0;
    int32_t unit = 0;
    double yInc = 0.0;
    double xOr = 0.0;
    double xInc = 0.0;

    // (raw - yRef - yOr) * yInc; the difference is exact in 64 bits.
    double value(uint8_t raw) const noexcept {
        return static_cast<double>(static_cast<int64_t>(raw) - yRef - yOr) * yInc;
    }
    // xOr + i * xInc for each index, never accumulated.
    double time(int64_t index) const noexcept { return xOr + static_cast<double>(index) * xInc; }
    bool sameTimeBase(const ChannelScaling& other) const noexcept;
};

}  // namespace ostrel::wfmtool
