// The family's information block, kept exactly as read; fields are decoded at
// their offsets when used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/file.h"
#include "core/verdict.h"

namespace ostrel {

class InfoBlock {
public:
    explicit InfoBlock(std::size_t size) : bytes_(size) {}

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    ByteView view() const noexcept { return ByteView(bytes_.data(), bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

struct BlockRules {
    uint32_t size;          // bytes read, and the value blockSize must hold
    int64_t skipBefore;     // a relative move of the file before the block is read
    uint32_t sizeField;     // block offset of the u16 blockSize
    uint32_t versionField;  // block offset of the u16 blockVersion
    uint16_t version;       // the value blockVersion must hold
};

// Reads the block from the file's current position (after skipBefore) and
// tests blockVersion, then blockSize. Nothing when a rule fails.
std::optional<InfoBlock> readBlock(File& file, const BlockRules& rules, Verdict& verdict);

}  // namespace ostrel
