#include "formats/tavik/strided_channel.h"

#include <algorithm>
#include <memory>
#include <new>

namespace ostrel::tavik {

void gatherStrided(uint8_t* out, const uint8_t* groups, std::size_t count, int32_t stride) noexcept {
    const auto step = static_cast<std::size_t>(stride);
    for (std::size_t i = 0; i < count; ++i) out[i] = groups[step * i];
}

int32_t StridedChannel::read(uint8_t* buffer, int32_t count) noexcept {
    const int64_t m = clampedCount(count);
    if (m <= 0) return 0;
    const auto stride = static_cast<uint64_t>(groupStride_);
    const uint64_t start = dataOffset_ + stride * static_cast<uint64_t>(position_);
    if (groupStride_ == 1) {
        const auto got = file_->readAt(start, buffer, static_cast<std::size_t>(m));
        return got ? static_cast<int32_t>(*got) : 0;
    }

    const auto total = static_cast<std::size_t>(m);
    const std::size_t perPiece = std::min(total, kStridedPieceBytes / stride);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[perPiece * stride]);
    if (!piece) return 0;
    std::size_t done = 0;
    while (done < total) {
        const std::size_t want = total - done < perPiece ? total - done : perPiece;
        const std::size_t bytes = want * stride;
        const auto got = file_->readAt(start + stride * done, piece.get(), bytes);
        // An error after earlier pieces arrived delivers those, as a short read would.
        if (!got) break;
        // Sample i of the piece is present when its byte arrived: stride * i < got.
        const std::size_t present = (*got + stride - 1) / stride;
        const std::size_t copied = present < want ? present : want;
        gatherStrided(buffer + done, piece.get(), copied, groupStride_);
        done += copied;
        if (*got < bytes) break;  // the file ended
    }
    return static_cast<int32_t>(done);
}

}  // namespace ostrel::tavik
