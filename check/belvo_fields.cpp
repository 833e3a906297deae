/*
 * Answers the check library's questions about its family from the Belvo layout table, so a change
 * there carries over; the checksum answer alone is fixed.
 */
#include "check/family_fields.h"
#include "formats/belvo/belvo_layout.h"

namespace ostrel::check {

ModelPrefixes modelPrefixes() noexcept { return {belvo::kLayout.mainPrefix, belvo::kLayout.secondPrefix}; }

int32_t channelCount() noexcept { return belvo::kLayout.channelCount; }

int32_t levelsPerDiv() noexcept { return belvo::kLayout.levelsPerDiv; }

bool checksummed() noexcept { return true; }

uint32_t channelInfoOffset() noexcept { return belvo::kLayout.channelInfo; }

// One set bit of kSplitStorage in the u16 at channelMask is enough.
bool splitStorage(const InfoBlock& block) noexcept {
    return (block.view().u16(belvo::kLayout.channelMask) & belvo::kSplitStorage) != 0;
}

}  // namespace ostrel::check
