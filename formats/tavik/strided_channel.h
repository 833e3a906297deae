// The Tavik reader: the channel's samples lie one per sample group, the
// groups groupStride bytes apart.
#pragma once

#include <cstddef>

#include "core/channel.h"
#include "core/read_scratch.h"

namespace ostrel::tavik {

class StridedChannel final : public WfmChannel {
public:
    StridedChannel(std::shared_ptr<File> file, const ChannelSetup& setup, int32_t groupStride) noexcept
        : WfmChannel(std::move(file), setup), groupStride_(groupStride) {}

    // Fetches the groups in bounded pieces into the channel's scratch and
    // picks out the channel's byte of each; fewer samples when the file ends
    // early.
    int32_t read(uint8_t* buffer, int32_t count) noexcept override;

private:
    int32_t groupStride_;
    ostrel::ReadScratch scratch_;  // the groups of one piece, kept from read to read
};

// Bytes of groups fetched at a time by one strided read.
inline constexpr std::size_t kStridedPieceBytes = 256 * 1024;

}  // namespace ostrel::tavik
