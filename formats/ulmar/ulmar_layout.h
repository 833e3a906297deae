// The Ulmar file layout. Block offsets; the block lies at file offsets 56..415.
#pragma once

#include <cstdint>

#include "formats/checksummed/checksummed_layout.h"

namespace ostrel::ulmar {

// The frame (magic, crc, blockSize, blockVersion, channelMask, dataOffset)
// is the one of every checksummed family, in ChecksummedLayout.
inline constexpr ChecksummedLayout kLayout{
    "ULM",    // main model prefix
    nullptr,  // no second model prefix
    13,       // formatVersion
    360,      // InfoBlock size
    40,       // sampleRate                 f32
    44,       // timeMode                   u16
    48,       // timeAux1                   32 bits
    52,       // timeAux2                   32 bits
    56,       // timeOffset                 i64
    64,       // channelInfo of channel 0   28 bytes (channels 1..3 at 92, 120, 148)
    188,      // originSpan                 i32
    196,      // pointCount                 i32
    4,        // channels
    32,       // levelsPerDiv
};

}  // namespace ostrel::ulmar
