/*
 * Finds how much of a channel can be read by trying reads instead of trusting the stored length.
 * ProbeChannel holds the channel open for the whole search and closes it on every way out.
 * channelExtent tries the stored length first, so a complete channel costs one probe, and bisects
 * only when that fails.
 */
#include "tools/wfmtool/readable_length.h"

#include <algorithm>

namespace ostrel::wfmtool {
namespace {

class ProbeChannel {
public:
    ProbeChannel(const WfmLoaderApi& api, WfmFile* file, int32_t n) noexcept
        : api_(api), channel_(api.chOpen(file, n)) {}
    ~ProbeChannel() {
        if (channel_ != nullptr) api_.chClose(channel_);
    }
    ProbeChannel(const ProbeChannel&) = delete;
    ProbeChannel& operator=(const ProbeChannel&) = delete;

    bool isOpen() const noexcept { return channel_ != nullptr; }
    // A negative stored length holds nothing.
    int64_t storedLength() const noexcept { return std::max<int32_t>(api_.chGetLength(channel_), 0); }

    // Whether samples [length - 2, length) (or sample 0 for length 1) all arrive.
    bool deliversUpTo(int64_t length) const noexcept {
        if (length <= 0) return true;
        const int32_t count = length >= 2 ? 2 : 1;
        // The cast loses nothing: length is at most the stored length, which came from an int32_t.
        const auto first = static_cast<int32_t>(length - count);
        uint8_t samples[2];
        return api_.chSeek(channel_, first, WFM_SEEK_FIRST) == 0 && api_.chRead(channel_, count, samples) == count;
    }

private:
    const WfmLoaderApi& api_;
    WfmChannel* channel_;
};

}  // namespace

std::optional<ChannelExtent> channelExtent(const WfmLoaderApi& api, WfmFile* file, int32_t n) {
    const ProbeChannel channel(api, file, n);
    if (!channel.isOpen()) return std::nullopt;
    const int64_t stored = channel.storedLength();
    // An empty channel also returns here, as length 0 counts as delivered without a read.
    if (channel.deliversUpTo(stored)) return ChannelExtent{stored, stored};
    // Invariant: a run of low samples arrives, one of high does not.
    int64_t low = 0;
    int64_t high = stored;
    // With 1000 stored and 600 readable, 500 arrives and 750 does not, so the search goes on
    // between them until low is 600 and high 601.
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        (channel.deliversUpTo(middle) ? low : high) = middle;
    }
    return ChannelExtent{stored, low};
}

}  // namespace ostrel::wfmtool
