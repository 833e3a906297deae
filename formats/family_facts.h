// What a check library tells of its family beyond the open pipeline: the
// fields hosts show and the reason text needs. Each family defines
// familyFacts() in its own folder, from its layout table; only the check
// library links it, so the loaders carry nothing more.
#pragma once

#include <cstdint>

namespace ostrel::format {

struct FamilyFacts {
    bool hasLeadIn;            // four bytes before the header
    uint32_t leadIn;           // their value
    uint16_t magic;            // header bytes 0-1
    const char* mainPrefix;    // the model prefix compared over 3 bytes
    const char* secondPrefix;  // the one compared over 4 bytes, or null
    int32_t channelCount;      // channels the family stores
    int32_t levelsPerDiv;      // sample levels per vertical division
    uint32_t channelInfo;      // block offset of channel 0's ChannelInfo; channel n's at + 28n
    uint32_t splitFlagField;   // block offset of the u16 holding the split-storage flag
    uint16_t splitFlag;        // its bit: one capture stored over two areas; 0 when never
    uint32_t blockOffset;      // file offset of the information block
    uint32_t blockSize;        // its bytes
};

FamilyFacts familyFacts() noexcept;

}  // namespace ostrel::format
