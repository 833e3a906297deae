#include "tools/wfmtool/channel_scaling.h"

#include <cstring>

namespace ostrel::wfmtool {

bool ChannelScaling::sameTimeBase(const ChannelScaling& other) const noexcept {
    // Bit-for-bit equal times for every index: the same origin, step and extent.
    return length == other.length && std::memcmp(&xOr, &other.xOr, sizeof xOr) == 0 &&
           std::memcmp(&xInc, &other.xInc, sizeof xInc) == 0;
}

}  // namespace ostrel::wfmtool
