// Why the open pipeline stopped. The exported wfmOpen reduces this to a null
// handle; diagnostic tools report it. One record, filled by the code that
// decides, so a diagnosis cannot drift from the loader's own rules.
#pragma once

#include <cstdint>

namespace ostrel {

// The rule a verdict names. The numbers are the published WFM_RULE_* values
// of the check libraries, which convert by value.
enum class Rule : uint8_t {
    None = 0,  // no rule broken: accepted
    // The file layer.
    NullPath = 1,
    CannotOpen = 2,
    NotRegular = 3,
    Held = 4,
    IoError = 5,  // an error of the file layer while the header or block was read
    OutOfMemory = 6,
    // Header recognition, in the order the rules are applied.
    FileLength = 7,    // stored: the file's length; expected: the minimum
    LeadInShort = 8,   // stored: the file's end; expected: the lead-in's end
    LeadIn = 9,        // stored, expected: the u32 lead-in
    HeaderShort = 10,  // stored: the file's end; expected: the header's end
    Magic = 11,
    HeaderSize = 12,
    Model = 13,  // stored: the first four model bytes, little-endian
    FormatVersion = 14,
    // The information block.
    BlockShort = 15,  // stored: the file's end; expected: the block's end
    BlockVersion = 16,
    BlockSize = 17,
    BlockChecksum = 18,  // stored: crc; expected: computed over file bytes first..last
};

struct Verdict {
    Rule rule = Rule::None;
    uint64_t stored = 0;
    uint64_t expected = 0;
    uint64_t first = 0;  // a byte range of the file the check covered, where it has one
    uint64_t last = 0;
};

// Records a rejection and gives false, so rules read as `return reject(...)`.
inline bool reject(Verdict& verdict, Rule rule, uint64_t stored = 0, uint64_t expected = 0, uint64_t first = 0,
                   uint64_t last = 0) noexcept {
    verdict = Verdict{rule, stored, expected, first, last};
    return false;
}

}  // namespace ostrel
