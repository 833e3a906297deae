// What the build declares of the family a check library is made for.
#pragma once

namespace ostrel::check {

// The family's name, as hosts show it.
const char* familyName() noexcept;

// True when the information block carries a checksum.
bool checksummed() noexcept;

}  // namespace ostrel::check
