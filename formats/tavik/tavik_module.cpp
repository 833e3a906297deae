// The Tavik format module: lead-in, unchecked block, up to four channels
// interleaved in sample groups.
#include <cstdint>
#include <cstring>

#include "core/format_module.h"
#include "core/header.h"
#include "formats/tavik/packing.h"
#include "formats/tavik/strided_channel.h"
#include "formats/tavik/tavik_layout.h"

namespace ostrel::format {
namespace {

// Fills the time base from the block's raw fields. The block is read for everything except
// originSpan, which takes the point count, and the time unit, which comes from timeUnitSeconds().
TimeBaseInfo buildTimeBase(const InfoBlock& block, int32_t pointCount) noexcept {
    const ByteView fields = block.view();
    float giga;
    // Copies the bit pattern into a float unchanged, so the multiplier has exactly these bits and
    // no decimal constant is rounded on the way.
    std::memcpy(&giga, &tavik::kGigaBits, sizeof giga);
    TimeBaseInfo timeBase;
    // The product of two float32 values is exact in double; round it once.
    timeBase.sampleRate = static_cast<float>(static_cast<double>(fields.f32(tavik::kGigaSampleRate)) * giga);
    timeBase.timeMode = fields.u8(tavik::kTimeMode);
    timeBase.timeAux1 = fields.u32(tavik::kTimeAux1);
    timeBase.timeAux2 = fields.u32(tavik::kTimeAux2);
    timeBase.timeOffset = fields.i64(tavik::kTimeOffset);
    timeBase.originSpan = pointCount;
    timeBase.timeUnit = timeUnitSeconds();
    return timeBase;
}

}  // namespace

bool recogniseHeader(File& file, Verdict& verdict) {
    const HeaderRules rules{true, tavik::kLeadIn, tavik::kMagic, tavik::kMainPrefix, tavik::kSecondPrefix, false, 0};
    return ostrel::recogniseHeader(file, rules, verdict);
}

std::optional<InfoBlock> readInfoBlock(File& file, Verdict& verdict) {
    const BlockRules rules{tavik::kBlockSize, tavik::kSkipBeforeBlock, tavik::kBlockSizeField,
                           tavik::kBlockVersionField, tavik::kBlockVersion};
    return readBlock(file, rules, verdict);
}

// Returns the whole 32-bit field, so bits above the four channels stay in the result: 0x80000013
// comes back as it is.
uint32_t channelBitmap(const InfoBlock& block) noexcept { return block.view().u32(tavik::kChannelMask); }

std::unique_ptr<WfmChannel> openChannel(const WfmFile& file, int32_t channel) {
    const ByteView fields = file.infoBlock.view();
    const uint32_t mask = fields.u32(tavik::kChannelMask);
    // A count that is 0, or not positive as a signed 32-bit length, opens no channel.
    const uint32_t count = tavik::pointCount(mask, fields.u32(tavik::kMemoryDepth));
    if (count == 0 || count > static_cast<uint32_t>(INT32_MAX)) return nullptr;
    const auto points = static_cast<int32_t>(count);
    // Must come before the cast below, where a negative number would turn into a huge index into
    // the channel records.
    if (channel < 0 || channel >= tavik::kChannelCount) return nullptr;
    const auto n = static_cast<uint32_t>(channel);
    ChannelSetup setup;
    // The records lie back to back, so channel n starts n * kSize bytes after channel 0.
    setup.info = ChannelInfo(file.infoBlock.data() + tavik::kChannelInfo + ChannelInfo::kSize * n);
    setup.timeBase = buildTimeBase(file.infoBlock, points);
    // Widened to 64 bits before the addition: a base of 0xFFFFFFFF plus a byte position of 3 gives
    // 0x100000002 instead of wrapping to the start of the file.
    setup.dataOffset = static_cast<uint64_t>(fields.u32(tavik::kDataBase + 4 * n)) + tavik::bytePosition(mask, channel);
    setup.length = points;
    setup.levelsPerDiv = tavik::kLevelsPerDiv;
    return std::make_unique<tavik::StridedChannel>(file.file, setup, tavik::groupStride(mask));
}

}  // namespace ostrel::format
