// The layout of the families whose information block carries a checksum:
// the same fields, each family at its own offsets.
// Every offset is a block offset; the block starts at file offset 56.
#pragma once

#include <cstdint>

#include "formats/family_facts.h"

namespace ostrel {

struct ChecksummedLayout {
    // The frame every checksummed family shares.
    static constexpr uint16_t magic = 0xA5A5;
    static constexpr uint32_t crc = 0;                // u32, over block bytes 4 to the end
    static constexpr uint32_t blockSizeField = 4;     // u16
    static constexpr uint32_t blockVersionField = 6;  // u16
    static constexpr uint16_t blockVersion = 1;
    static constexpr uint32_t channelMask = 8;  // u16
    static constexpr uint32_t dataOffset = 12;  // u32 of channel 0; channel n's follows at + 4n

    // FileHeader
    const char* mainPrefix;    // 3 bytes
    const char* secondPrefix;  // 4 bytes, or null
    uint16_t formatVersion;
    // InfoBlock
    uint32_t blockSize;
    uint32_t sampleRate;
    uint32_t timeMode;
    uint32_t timeAux1;
    uint32_t timeAux2;
    uint32_t timeOffset;
    uint32_t channelInfo;  // of channel 0; channel n's follows at + 28n
    uint32_t originSpan;
    uint32_t pointCount;
    // Channels
    int32_t channelCount;
    int32_t levelsPerDiv;
};

inline constexpr uint32_t kChecksummedBlockFileOffset = 56;

// A checksummed family's facts, read off its layout table; splitFlag is the
// channelMask bit of a family that may split a capture.
constexpr format::FamilyFacts factsOf(const ChecksummedLayout& layout, uint16_t splitFlag = 0) noexcept {
    return {false,
            0,
            ChecksummedLayout::magic,
            layout.mainPrefix,
            layout.secondPrefix,
            layout.channelCount,
            layout.levelsPerDiv,
            layout.channelInfo,
            ChecksummedLayout::channelMask,
            splitFlag,
            kChecksummedBlockFileOffset,
            layout.blockSize};
}

}  // namespace ostrel
