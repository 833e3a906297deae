// Links the Corvel layout table into the shared four-channel module.
#include "formats/checksummed/family_layout.h"
#include "formats/corvel/corvel_layout.h"

const ostrel::ChecksummedLayout& ostrel::format::familyLayout() noexcept { return corvel::kLayout; }
