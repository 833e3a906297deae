// The Ulmar file layout. Block offsets; the block lies at file offsets 56..415.
#pragma once

#include <cstdint>

#include "formats/checked/checked_layout.h"

namespace ostrel::ulmar {

inline constexpr CheckedLayout kLayout{
    0xA5A5,   // magic
    "ULM",    // main model prefix
    nullptr,  // no second model prefix
    13,       // formatVersion
    360,      // InfoBlock size
    0,        // crc                        u32
    4,        // blockSize                  u16
    6,        // blockVersion               u16
    1,        //   its required value
    8,        // channelMask                u16
    12,       // dataOffset of channel 0    u32 (channels 1..3 at 16, 20, 24)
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
