// Why the open pipeline stopped. The exported wfmOpen reduces this to a null
// handle; diagnostic tools report it. One record, filled by the code that
// decides, so a diagnosis cannot drift from the loader's own rules.
#pragma once

#include <cstdint>

namespace ostrel {

enum class Check : uint8_t {
    Accepted,
    // The file layer.
    NullPath,
    CannotOpen,
    NotRegular,
    Held,
    IoError,      // an error of the file layer while the header or block was read
    OutOfMemory,
    // Header recognition, in the order the rules are applied.
    FileLength,   // stored: the file's length; expected: the minimum
    LeadInShort,  // stored: the file's end; expected: the lead-in's end
    LeadIn,       // stored, expected: the u32 lead-in
    HeaderShort,  // stored: the file's end; expected: the header's end
    Magic,
    HeaderSize,
    Model,        // stored: the first four model bytes, little-endian
    FormatVersion,
    // The information block.
    BlockShort,   // stored: the file's end; expected: the block's end
    BlockVersion,
    BlockSize,
    BlockChecksum,  // stored: crc; expected: computed over file bytes first..last
};

struct Verdict {
    Check check = Check::Accepted;
    uint64_t stored = 0;
    uint64_t expected = 0;
    uint64_t first = 0;  // a byte range of the file the check covered, where it has one
    uint64_t last = 0;

    bool accepted() const noexcept { return check == Check::Accepted; }
};

// Records a rejection and gives false, so rules read as `return reject(...)`.
inline bool reject(Verdict& verdict, Check check, uint64_t stored = 0, uint64_t expected = 0,
                   uint64_t first = 0, uint64_t last = 0) noexcept {
    verdict = Verdict{check, stored, expected, first, last};
    return false;
}

}  // namespace ostrel
