// The family's name and whether it checksums, given by the build for each
// check library from the family's one declaration.
#include "check/declared_family.h"

#if !defined(OSTREL_WFM_FAMILY) || !defined(OSTREL_WFM_CHECKSUMMED)
#error "OSTREL_WFM_FAMILY and OSTREL_WFM_CHECKSUMMED describe the family this check library is built for"
#endif

const char* ostrel::check::familyName() noexcept { return OSTREL_WFM_FAMILY; }

bool ostrel::check::checksummed() noexcept { return OSTREL_WFM_CHECKSUMMED != 0; }
