// How the channels of a Tavik file share its sample groups. Pure functions of
// channelMask (and memoryDepth), shared by the reader and the writer.
#pragma once

#include <cstdint>

#include "formats/tavik/tavik_layout.h"

namespace ostrel::tavik {

inline int storedChannelCount(uint32_t channelMask) noexcept { return __builtin_popcount(channelMask & 0xFu); }

// Channels sharing a group: 0, 1, 2 or 4 (three stored channels pack as four).
inline int32_t packedChannelCount(uint32_t channelMask) noexcept {
    const int stored = storedChannelCount(channelMask);
    return stored == 3 ? 4 : stored;
}

inline int32_t groupStride(uint32_t channelMask) noexcept {
    const int32_t n = packedChannelCount(channelMask);
    return n == 0 ? 1 : n;
}

// The channel's byte within a group: channels stand in descending order.
inline uint32_t bytePosition(uint32_t channelMask, int32_t channel) noexcept {
    switch (packedChannelCount(channelMask)) {
        case 2: {
            // The lower-numbered of the two stored channels comes second.
            const uint32_t upToChannel = channelMask & ((2u << (channel & 3)) - 1u) & 0xFu;
            return __builtin_popcount(upToChannel) == 1 ? 1u : 0u;
        }
        case 4: return channel >= 0 && channel <= 3 ? static_cast<uint32_t>(3 - channel) : 0u;
        default: return 0;
    }
}

// Samples per stored channel. A memoryDepth below the reserve gives 0: such a
// file is corrupt, and a wrapped count would claim thousands of millions of
// samples.
inline uint32_t pointCount(uint32_t channelMask, uint32_t memoryDepth) noexcept {
    const int32_t n = packedChannelCount(channelMask);
    if (n == 0 || memoryDepth < kDepthReserve) return 0;
    return (memoryDepth - kDepthReserve) / static_cast<uint32_t>(n);
}

}  // namespace ostrel::tavik
