// The block checksum, computed by GetCRC32 of the OstrelMisc library. Only the
// checksummed families link this, so the Tavik loader does not need OstrelMisc.
#pragma once

#include <cstdint>

#include "core/info_block.h"
#include "core/verdict.h"

namespace ostrel {

// The u32 at block offset 0 must equal the checksum of the rest of the block.
// blockFileOffset only places the covered range in the verdict.
bool verifyBlockChecksum(const InfoBlock& block, uint64_t blockFileOffset, Verdict& verdict);

}  // namespace ostrel
