#include "core/info_block.h"

#include <algorithm>

namespace ostrel {

std::optional<InfoBlock> readBlock(File& file, const BlockRules& rules, Verdict& verdict) {
    InfoBlock block(rules.size);
    // The position reached is not tested: a failed move shows as a short read.
    if (rules.skipBefore != 0) file.seek(rules.skipBefore, SeekOrigin::Current);
    const auto start = file.seek(0, SeekOrigin::Current);
    const auto got = file.read(block.data(), block.size());
    if (!start || !got) {
        reject(verdict, Rule::IoError);
        return std::nullopt;
    }
    if (*got != block.size()) {
        // A skip may have moved past the end; the file still ends at its length.
        const auto length = file.length();
        const uint64_t end = length ? std::min(*start + *got, *length) : *start + *got;
        reject(verdict, Rule::BlockShort, end, *start + block.size());
        return std::nullopt;
    }
    const ByteView fields = block.view();
    if (fields.u16(rules.versionField) != rules.version) {
        reject(verdict, Rule::BlockVersion, fields.u16(rules.versionField), rules.version);
        return std::nullopt;
    }
    if (fields.u16(rules.sizeField) != rules.size) {
        reject(verdict, Rule::BlockSize, fields.u16(rules.sizeField), rules.size);
        return std::nullopt;
    }
    return block;
}

}  // namespace ostrel
