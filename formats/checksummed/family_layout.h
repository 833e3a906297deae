// The layout table of the family a four-channel module is linked with; each
// family built on that module defines it in its own folder.
#pragma once

#include "formats/checksummed/checksummed_layout.h"

namespace ostrel::format {

const ChecksummedLayout& familyLayout() noexcept;

}  // namespace ostrel::format
