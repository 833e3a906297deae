// The Belvo file layout. Block offsets; the block lies at file offsets 56..475.
#pragma once

#include <cstdint>

#include "formats/checksummed/checksummed_layout.h"

namespace ostrel::belvo {

// The frame (magic, crc, blockSize, blockVersion, channelMask, dataOffset)
// is the one of every checksummed family, in ChecksummedLayout.
inline constexpr ChecksummedLayout kLayout{
    "BLV",   // main model prefix
    "QBLV",  // second model prefix
    20,      // formatVersion
    420,     // InfoBlock size
    40,      // sampleRate                 f32
    44,      // timeMode                   u16
    48,      // timeAux1                   32 bits
    52,      // timeAux2                   32 bits
    56,      // timeOffset                 i64
    64,      // channelInfo of channel 0   28 bytes (channel 1 at 92)
    188,     // originSpan                 i32
    196,     // pointCount                 i32
    2,       // channels
    25,      // levelsPerDiv
};

// Bit of channelMask: the capture is split, even samples in channel 0's data
// area and odd samples in channel 1's.
inline constexpr uint16_t kSplitStorage = 0x0100;

}  // namespace ostrel::belvo
