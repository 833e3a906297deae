// Links the Ulmar layout table into the shared four-channel module.
#include "formats/checked/family_layout.h"
#include "formats/ulmar/ulmar_layout.h"

const ostrel::CheckedLayout& ostrel::format::familyLayout() noexcept { return ulmar::kLayout; }
