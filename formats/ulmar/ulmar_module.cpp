// Links the Ulmar layout table into the shared four-channel module.
#include "formats/checksummed/family_layout.h"
#include "formats/ulmar/ulmar_layout.h"

const ostrel::ChecksummedLayout& ostrel::format::familyLayout() noexcept { return ulmar::kLayout; }
