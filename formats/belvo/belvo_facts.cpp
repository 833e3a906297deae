/*
 * Takes Belvo's facts from its layout table, adding the split-storage bit.
 */
#include "formats/belvo/belvo_layout.h"

ostrel::format::FamilyFacts ostrel::format::familyFacts() noexcept {
    return factsOf(belvo::kLayout, belvo::kSplitStorage);
}
