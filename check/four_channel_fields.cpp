// Corvel and Ulmar: the layout table comes from the family linked in.
#include "check/family_fields.h"
#include "formats/checked/family_layout.h"

namespace ostrel::check {

ModelPrefixes modelPrefixes() noexcept {
    return {format::familyLayout().mainPrefix, format::familyLayout().secondPrefix};
}

int32_t channelCount() noexcept { return format::familyLayout().channelCount; }

int32_t levelsPerDiv() noexcept { return format::familyLayout().levelsPerDiv; }

bool checksummed() noexcept { return true; }

uint32_t channelInfoOffset() noexcept { return format::familyLayout().channelInfo; }

bool splitStorage(const InfoBlock&) noexcept { return false; }

}  // namespace ostrel::check
