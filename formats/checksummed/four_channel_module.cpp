// The format module of the four-channel checksummed families (those declared
// with USES ostrel_format_four_channel): the same steps in the same order, with the
// family's layout table linked in.
#include "core/format_module.h"
#include "formats/checksummed/checksummed_steps.h"
#include "formats/checksummed/family_layout.h"

namespace ostrel::format {

bool recogniseHeader(File& file, Verdict& verdict) {
    return checksummed::recogniseHeader(file, familyLayout(), verdict);
}

std::optional<InfoBlock> readInfoBlock(File& file, Verdict& verdict) {
    return checksummed::readInfoBlock(file, familyLayout(), verdict);
}

uint32_t channelBitmap(const InfoBlock& block) noexcept { return checksummed::channelMask(block, familyLayout()); }

std::unique_ptr<WfmChannel> openChannel(const WfmFile& file, int32_t channel) {
    const ChecksummedLayout& layout = familyLayout();
    if (channel < 0 || channel >= layout.channelCount) return nullptr;
    return std::make_unique<WfmChannel>(file.file, checksummed::plainChannelSetup(file.infoBlock, layout, channel));
}

}  // namespace ostrel::format
