/*
 * Fills the facts from Tavik's separate constants, as factsOf needs a ChecksummedLayout.
 */
#include "formats/family_facts.h"
#include "formats/tavik/tavik_layout.h"

// Tavik never splits a capture.
ostrel::format::FamilyFacts ostrel::format::familyFacts() noexcept {
    // Values follow FamilyFacts' member order; the two zeros are splitFlagField and splitFlag.
    return {true,
            tavik::kLeadIn,
            tavik::kMagic,
            tavik::kMainPrefix,
            tavik::kSecondPrefix,
            tavik::kChannelCount,
            tavik::kLevelsPerDiv,
            tavik::kChannelInfo,
            0,
            0,
            tavik::kBlockFileOffset,
            tavik::kBlockSize};
}
