// Reading a channel the way a host does: chSeek to a sample, chRead a bounded
// piece, repeat; the callers hold a bounded number of pieces at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/libraries.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

// One open channel, closed when destroyed.
class OpenChannel {
public:
    // Opens channel number n of the file; std::runtime_error when it is not stored or
    // its samples are not single bytes.
    OpenChannel(const WfmLoaderApi& api, WfmFile* file, int32_t n);
    ~OpenChannel();
    OpenChannel(OpenChannel&& other) noexcept;
    OpenChannel& operator=(OpenChannel&&) = delete;
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;

    // The loader's handle, for libraries that take a channel (the measurements).
    WfmChannel* handle() const noexcept { return channel_; }
    int32_t number() const noexcept { return number_; }
    std::string name() const { return channelName(number_); }
    const ChannelScaling& scaling() const noexcept { return scaling_; }
    int64_t length() const noexcept { return scaling_.length; }

    // Places samples [first, first + count) into out: one chSeek to first,
    // then chRead until all arrived. std::runtime_error when the channel delivers
    // fewer (the file ends early or a read fails).
    void read(int64_t first, uint8_t* out, std::size_t count) const;
    // The samples of [first, first + count) the channel holds (none past its
    // end), read into out; gives their number.
    std::size_t readPresent(int64_t first, uint8_t* out, std::size_t count) const;

private:
    const WfmLoaderApi* api_;
    WfmChannel* channel_;
    int32_t number_;
    ChannelScaling scaling_;
};

// The channels stored in a file, as numbers 0..3 in ascending order.
std::vector<int32_t> storedChannels(const WfmLoaderApi& api, WfmFile* file);

// Opens the wanted channels (empty: every stored one); std::runtime_error
// naming the stored ones when a wanted channel is not stored.
std::vector<OpenChannel> openChannels(const SourceFile& source, std::vector<int32_t> wanted);

}  // namespace ostrel::wfmtool
