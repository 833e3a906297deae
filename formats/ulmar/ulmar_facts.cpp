/*
 * Exposes the facts drawn from the Ulmar layout table.
 */
#include "formats/ulmar/ulmar_layout.h"

ostrel::format::FamilyFacts ostrel::format::familyFacts() noexcept { return factsOf(ulmar::kLayout); }
