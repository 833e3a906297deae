// The steps the checksummed families share, each parameterised by the
// family's layout table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/file.h"
#include "core/info_block.h"
#include "core/verdict.h"
#include "core/wfm_file.h"
#include "formats/checksummed/checksummed_layout.h"

namespace ostrel::checksummed {

bool recogniseHeader(File& file, const ChecksummedLayout& layout, Verdict& verdict);

// Reads the block, tests blockVersion and blockSize, then the checksum.
std::optional<InfoBlock> readInfoBlock(File& file, const ChecksummedLayout& layout, Verdict& verdict);

// The 16-bit channelMask as stored.
uint16_t channelMask(const InfoBlock& block, const ChecksummedLayout& layout) noexcept;

// The file's one time base.
TimeBaseInfo buildTimeBase(const InfoBlock& block, const ChecksummedLayout& layout) noexcept;

// The reader settings of channel n (0 <= n < channelCount) stored one run per
// channel from its own data offset.
ChannelSetup plainChannelSetup(const InfoBlock& block, const ChecksummedLayout& layout, int32_t channel) noexcept;

}  // namespace ostrel::checksummed
