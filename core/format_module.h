// The operations a format module provides. Declared once here and defined by
// exactly one module in each loader: the family is chosen at link time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/file.h"
#include "core/info_block.h"
#include "core/verdict.h"
#include "core/wfm_file.h"

namespace ostrel::format {

// True when the file carries the family's header; it is then positioned right
// behind the header.
bool recogniseHeader(File& file, Verdict& verdict);

// The validated block, read from where the recogniser left the file.
std::optional<InfoBlock> readInfoBlock(File& file, Verdict& verdict);

// The bitmap of stored channels, by the family's rule.
uint32_t channelBitmap(const InfoBlock& block) noexcept;

// A new reader for the channel, or null when the family does not serve it.
// Called only after the channel's bit in the bitmap was found set.
std::unique_ptr<WfmChannel> openChannel(const WfmFile& file, int32_t channel);

}  // namespace ostrel::format
