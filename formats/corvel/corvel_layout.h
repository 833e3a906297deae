// The Corvel file layout. Block offsets; the block lies at file offsets 56..471.
#pragma once

#include <cstdint>

#include "formats/checked/checked_layout.h"

namespace ostrel::corvel {

inline constexpr CheckedLayout kLayout{
    0xA5A5,  // magic
    "CRV",   // main model prefix
    "QCRV",  // second model prefix
    24,      // formatVersion
    416,     // InfoBlock size
    0,       // crc                        u32
    4,       // blockSize                  u16
    6,       // blockVersion               u16
    1,       //   its required value
    8,       // channelMask                u16
    12,      // dataOffset of channel 0    u32 (channels 1..3 at 16, 20, 24)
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
