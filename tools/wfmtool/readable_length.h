// How many samples of a channel the file really holds: a file that ends early
// still opens (its header and block are whole), and reads then deliver only
// what is there.
#pragma once

#include <cstdint>
#include <optional>

#include "ostrel/wfm.h"
#include "ostrel/wfm_host.h"

namespace ostrel::wfmtool {

// A channel's length as stored, and the longest run of samples from sample 0
// that it delivers (0 to stored).
struct ChannelExtent {
    int64_t stored = 0;
    int64_t readable = 0;
    bool whole() const noexcept { return readable == stored; }
};

// The extent of channel n of the file, found through the seventeen functions
// alone, whatever the reader kind (plain, split, strided): a binary search
// over reads of the two samples ending at a candidate length. Two, because a
// split channel's even and odd samples lie in two areas, and the shorter
// area decides where the run ends. Nothing when the channel cannot be opened.
std::optional<ChannelExtent> channelExtent(const WfmLoaderApi& api, WfmFile* file, int32_t n);

}  // namespace ostrel::wfmtool
