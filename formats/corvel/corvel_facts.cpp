/*
 * Takes Corvel's facts from its layout table; splitFlag stays 0.
 */
#include "formats/corvel/corvel_layout.h"

ostrel::format::FamilyFacts ostrel::format::familyFacts() noexcept { return factsOf(corvel::kLayout); }
