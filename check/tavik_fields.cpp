/*
 * Answers the family questions from Tavik's layout constants; the answers on checksum and split
 * storage are fixed at false, so the block passed in goes unread.
 */
#include "check/family_fields.h"
#include "formats/tavik/tavik_layout.h"

namespace ostrel::check {

ModelPrefixes modelPrefixes() noexcept { return {tavik::kMainPrefix, tavik::kSecondPrefix}; }

int32_t channelCount() noexcept { return tavik::kChannelCount; }

int32_t levelsPerDiv() noexcept { return tavik::kLevelsPerDiv; }

bool checksummed() noexcept { return false; }

uint32_t channelInfoOffset() noexcept { return tavik::kChannelInfo; }

bool splitStorage(const InfoBlock&) noexcept { return false; }

}  // namespace ostrel::check
