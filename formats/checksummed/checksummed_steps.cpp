/*
 * Turns a family's layout table into header rules, block rules and channel settings. Opening a
 * file tests the header first, then reads the block and verifies its checksum; the remaining
 * functions take that block and read its fields with no tests of their own.
 */
#include "formats/checksummed/checksummed_steps.h"

#include "core/checksum.h"
#include "core/header.h"

namespace ostrel::checksummed {

bool recogniseHeader(File& file, const ChecksummedLayout& layout, Verdict& verdict) {
    const HeaderRules rules{false, 0, layout.magic, layout.mainPrefix, layout.secondPrefix, true, layout.formatVersion};
    return ostrel::recogniseHeader(file, rules, verdict);
}

std::optional<InfoBlock> readInfoBlock(File& file, const ChecksummedLayout& layout, Verdict& verdict) {
    const BlockRules rules{layout.blockSize, 0, layout.blockSizeField, layout.blockVersionField, layout.blockVersion};
    auto block = readBlock(file, rules, verdict);
    // The checksum is tested only on a block that was read; a mismatch drops the block.
    if (block && !verifyBlockChecksum(*block, kChecksummedBlockFileOffset, verdict)) return std::nullopt;
    return block;
}

uint16_t channelMask(const InfoBlock& block, const ChecksummedLayout& layout) noexcept {
    return block.view().u16(layout.channelMask);
}

TimeBaseInfo buildTimeBase(const InfoBlock& block, const ChecksummedLayout& layout) noexcept {
    const ByteView fields = block.view();
    TimeBaseInfo timeBase;
    timeBase.sampleRate = fields.f32(layout.sampleRate);
    timeBase.timeMode = fields.u16(layout.timeMode);
    timeBase.timeAux1 = fields.u32(layout.timeAux1);
    timeBase.timeAux2 = fields.u32(layout.timeAux2);
    timeBase.timeOffset = fields.i64(layout.timeOffset);
    timeBase.originSpan = fields.i32(layout.originSpan);
    timeBase.timeUnit = timeUnitSeconds();
    return timeBase;
}

ChannelSetup plainChannelSetup(const InfoBlock& block, const ChecksummedLayout& layout, int32_t channel) noexcept {
    const ByteView fields = block.view();
    // The channel is not range-tested here: openChannel rejects numbers outside 0 to channelCount
    // - 1 first, since a negative one would wrap in this cast.
    const auto n = static_cast<uint32_t>(channel);
    ChannelSetup setup;
    // With Belvo's table, channel 1's info starts at 64 + 28 * 1 = 92.
    setup.info = ChannelInfo(block.data() + layout.channelInfo + ChannelInfo::kSize * n);
    setup.timeBase = buildTimeBase(block, layout);
    // Channel 1's offset is read at 12 + 4 * 1 = 16, while pointCount is one field for all
    // channels.
    setup.dataOffset = fields.u32(layout.dataOffset + 4 * n);
    setup.length = fields.i32(layout.pointCount);
    setup.levelsPerDiv = layout.levelsPerDiv;
    return setup;
}

}  // namespace ostrel::checksummed
