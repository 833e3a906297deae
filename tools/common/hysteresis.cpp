/*
 * Turns the voltage levels into code thresholds once, so that converting needs only integer
 * comparisons. The constructor finds the thresholds, startAt sets the first level, and convert
 * carries it on in state_, so calls must follow sample order.
 */
#include "tools/common/hysteresis.h"

#include <algorithm>

namespace ostrel::tools {

Hysteresis::Hysteresis(int64_t origin, double yInc, double low, double high) : flip_(yInc < 0 ? 0xFF : 0) {
    // With origin 128, yInc 0.01 and levels 0.095 and 0.215, low_ is 138, high_ 149 and middle_
    // 144. Levels out of reach leave high_ at -1 or low_ at 256.
    const auto valueOf = [&](int flipped) { return static_cast<double>((flipped ^ flip_) - origin) * yInc; };
    while (high_ >= 0 && valueOf(high_) > high) --high_;
    while (low_ <= 255 && valueOf(low_) < low) ++low_;
    while (middle_ > 0 && valueOf(middle_ - 1) >= (low + high) / 2) --middle_;
    while (middle_ <= 255 && valueOf(middle_) < (low + high) / 2) ++middle_;
}

void Hysteresis::startAt(uint8_t firstCode) { state_ = (firstCode ^ flip_) >= middle_ ? 1 : 0; }

// Blocks where no code lies between the levels (a logic line away from its
// edges) take a vectorised pass; the others the sample-by-sample hysteresis.
void Hysteresis::convert(const uint8_t* codes, std::size_t n, uint8_t* out, unsigned bit) {
    constexpr std::size_t kBlock = 64;
    const uint8_t flip = flip_;
    const int high = high_, low = low_;
    // In bytes, so the block tests vectorise; no code keeps the line when high < low.
    const bool keeps = high >= low;
    // Unsigned wrap tests both ends at once: for 138 to 149 the span is 11, code 137 wraps to 255
    // and 150 gives 12.
    const auto lowCode = static_cast<uint8_t>(keeps ? low : 0), span = static_cast<uint8_t>(keeps ? high - low : 0);
    const auto highCode = static_cast<uint8_t>(std::clamp(high, 0, 255));
    // With high at -1 even code 0 is high, which the clamped byte would miss, so the sample loop
    // takes it.
    const bool neverHigh = high >= 255, alwaysHigh = high < 0;
    const auto one = static_cast<uint8_t>(1u << bit);
    uint8_t state = state_;
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t end = std::min(n, at + kBlock);
        uint8_t keeping = 0;
        if (keeps)
            for (std::size_t i = at; i < end; ++i)
                keeping |= static_cast<uint8_t>(static_cast<uint8_t>((codes[i] ^ flip) - lowCode) <= span);
        if (keeping == 0 && !neverHigh && !alwaysHigh) {
            for (std::size_t i = at; i < end; ++i)
                out[i] = static_cast<uint8_t>(out[i] | (((codes[i] ^ flip) > highCode) ? one : 0));
            // No code here keeps the line, so the last sample alone decides the level going out.
            state = static_cast<uint8_t>((codes[end - 1] ^ flip) > highCode);
            continue;
        }
        for (std::size_t i = at; i < end; ++i) {
            const int code = codes[i] ^ flip;
            state = static_cast<uint8_t>((code > high) | (state & (code >= low)));
            out[i] = static_cast<uint8_t>(out[i] | (state << bit));
        }
    }
    state_ = state;
}

}  // namespace ostrel::tools
