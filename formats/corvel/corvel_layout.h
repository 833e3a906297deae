// The Corvel file layout. Block offsets; the block lies at file offsets 56..471.
#pragma once

#include <cstdint>

#include "formats/checksummed/checksummed_layout.h"

namespace ostrel::corvel {

// The frame (magic, crc, blockSize, blockVersion, channelMask, dataOffset)
// is the one of every checksummed family, in ChecksummedLayout.
inline constexpr ChecksummedLayout kLayout{
    "CRV",   // main model prefix
    "QCRV",  // second model prefix
    24,      // formatVersion
    416,     // InfoBlock size
    44,      // sampleRate                 f32
    48,      // timeMode                   u16
    52,      // timeAux1                   32 bits
    56,      // timeAux2                   32 bits
    60,      // timeOffset                 i64
    68,      // channelInfo of channel 0   28 bytes (channels 1..3 at 96, 124, 152)
    204,     // originSpan                 i32
    212,     // pointCount                 i32
    4,       // channels
    32,      // levelsPerDiv
};

}  // namespace ostrel::corvel
