// The layout table of the family a four-channel module is linked with; each
// of formats/corvel and formats/ulmar defines it.
#pragma once

#include "formats/checked/checked_layout.h"

namespace ostrel::format {

const CheckedLayout& familyLayout() noexcept;

}  // namespace ostrel::format
