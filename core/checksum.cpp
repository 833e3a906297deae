/*
 * Compares the crc stored in the block with one computed over the rest, and records both on a
 * mismatch. The block must hold at least 4 bytes, or the count wraps.
 */
#include "core/checksum.h"

#include "ostrel/ostrel_misc.h"

namespace ostrel {

bool verifyBlockChecksum(const InfoBlock& block, uint64_t blockFileOffset, Verdict& verdict) {
    constexpr uint32_t kCovered = 4;  // everything behind the crc field itself
    const uint32_t stored = block.view().u32(0);
    const uint32_t computed = GetCRC32(block.data() + kCovered, static_cast<uint32_t>(block.size() - kCovered));
    // The recorded range includes both ends: 100 bytes at file offset 50 give 54..149.
    if (computed != stored)
        return reject(verdict, Rule::BlockChecksum, stored, computed, blockFileOffset + kCovered,
                      blockFileOffset + block.size() - 1);
    return true;
}

}  // namespace ostrel
