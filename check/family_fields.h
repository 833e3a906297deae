// What the check library needs to know of its family beyond the open
// pipeline: where the stored fields lie, and the model prefixes the header
// rule compares (for the reason text). One definition per family, beside the
// layout table it reads.
#pragma once

#include <cstdint>

#include "core/info_block.h"

namespace ostrel::check {

struct ModelPrefixes {
    const char* main;    // compared over 3 bytes
    const char* second;  // compared over 4 bytes, or null
};

ModelPrefixes modelPrefixes() noexcept;

// The family's name, as hosts show it.
const char* familyName() noexcept;

// Channels the family stores.
int32_t channelCount() noexcept;

// Sample levels per vertical division.
int32_t levelsPerDiv() noexcept;

// True when the information block carries a checksum.
bool checksummed() noexcept;

// The block offset of channel 0's ChannelInfo record; channel n's follows
// 28 bytes per channel later.
uint32_t channelInfoOffset() noexcept;

// True when the samples of one capture are stored split over two areas.
bool splitStorage(const InfoBlock& block) noexcept;

}  // namespace ostrel::check
