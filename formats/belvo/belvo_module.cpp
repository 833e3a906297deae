// The Belvo format module: up to two channels, stored plainly or split.
#include "core/format_module.h"
#include "formats/belvo/belvo_layout.h"
#include "formats/belvo/split_channel.h"
#include "formats/checksummed/checksummed_steps.h"

namespace ostrel::format {

bool recogniseHeader(File& file, Verdict& verdict) {
    return checksummed::recogniseHeader(file, belvo::kLayout, verdict);
}

std::optional<InfoBlock> readInfoBlock(File& file, Verdict& verdict) {
    return checksummed::readInfoBlock(file, belvo::kLayout, verdict);
}

uint32_t channelBitmap(const InfoBlock& block) noexcept {
    const uint16_t mask = checksummed::channelMask(block, belvo::kLayout);
    // A split capture is one channel's data in both areas: only bits 0 and 1 count.
    return (mask & belvo::kSplitStorage) ? (mask & 0x0003u) : mask;
}

std::unique_ptr<WfmChannel> openChannel(const WfmFile& file, int32_t channel) {
    const ChecksummedLayout& layout = belvo::kLayout;
    if (channel < 0 || channel >= layout.channelCount) return nullptr;
    ChannelSetup setup = checksummed::plainChannelSetup(file.infoBlock, layout, channel);
    if ((checksummed::channelMask(file.infoBlock, layout) & belvo::kSplitStorage) == 0)
        return std::make_unique<WfmChannel>(file.file, setup);
    const ByteView fields = file.infoBlock.view();
    const uint64_t evenOffset = fields.u32(layout.dataOffset);
    const uint64_t oddOffset = fields.u32(layout.dataOffset + 4);
    setup.dataOffset = 0;  // the split read uses the two area offsets instead
    return std::make_unique<belvo::SplitChannel>(file.file, setup, evenOffset, oddOffset);
}

}  // namespace ostrel::format
