// The family's name, given by the build for each check library.
#include "check/family_fields.h"

#ifndef OSTREL_WFM_FAMILY
#error "OSTREL_WFM_FAMILY names the family this check library is built for"
#endif

const char* ostrel::check::familyName() noexcept { return OSTREL_WFM_FAMILY; }
