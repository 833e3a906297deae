// A logic line from 8-bit codes: high above its high level, low below its
// low level, unchanged between them, the levels in the channel's unit. What
// `wfmtool decode` feeds its decoders and what a sigrok session's logic
// channels hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::tools {

class Hysteresis {
public:
    // value(code) = (code - origin) * yInc; low < high.
    Hysteresis(int64_t origin, double yInc, double low, double high);

    // The line's level before the first sample: the level nearer its value.
    void startAt(uint8_t firstCode);
    // ORs the line into bit `bit` of out[0..n), carrying its level on to the next call.
    void convert(const uint8_t* codes, std::size_t n, uint8_t* out, unsigned bit);

private:
    // Values grow or fall with the code, so each level is a code: after
    // flipping the codes of a negative scale, a code above high_ sets the
    // line, one below low_ clears it, those between keep it.
    uint8_t flip_ = 0;  // 0xFF for a negative scale
    int high_ = 255;    // the largest (flipped) code whose value is not above the high level
    int low_ = 0;       // the smallest (flipped) code whose value is not below the low level
    int middle_ = 128;  // (flipped) codes from here up start the line high
    uint8_t state_ = 0;
};

}  // namespace ostrel::tools
