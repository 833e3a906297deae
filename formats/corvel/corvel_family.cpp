// Links the Corvel layout table into the shared four-channel module.
#include "formats/checked/family_layout.h"
#include "formats/corvel/corvel_layout.h"

const ostrel::CheckedLayout& ostrel::format::familyLayout() noexcept { return corvel::kLayout; }
