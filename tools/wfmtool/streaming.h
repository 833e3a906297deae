// Reading a channel the way a host does: chSeek to a sample, chRead a bounded
// piece, repeat; the callers hold a bounded number of pieces at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/wfmtool/libraries.h"

namespace wfmtool {

// "CH1" for channel number 0.
std::string channelName(int32_t channel);

// The symbol of a unit code ("V" for 0, "A" for 1); codes without a known
// meaning give "".
std::string unitSymbol(int32_t code);

// The scaling getters of a channel, taken once when it is opened.
struct ChannelScaling {
    int32_t length = 0;
    int32_t yRef = 0;
    int32_t yOr = 0;
    int32_t unit = 0;
    double yInc = 0.0;
    double xOr = 0.0;
    double xInc = 0.0;

    // (raw - yRef - yOr) * yInc; the difference is exact in 64 bits.
    double value(uint8_t raw) const noexcept {
        return static_cast<double>(static_cast<int64_t>(raw) - yRef - yOr) * yInc;
    }
    // xOr + i * xInc for each index, never accumulated.
    double time(int64_t index) const noexcept { return xOr + static_cast<double>(index) * xInc; }
    bool sameTimeBase(const ChannelScaling& other) const noexcept;
};

// One open channel, closed when destroyed.
class OpenChannel {
public:
    // Opens channel number n of the file; std::runtime_error when it is not stored or
    // its samples are not single bytes.
    OpenChannel(const LoaderApi& api, WfmFile* file, int32_t n);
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
    const LoaderApi* api_;
    WfmChannel* channel_;
    int32_t number_;
    ChannelScaling scaling_;
};

// The channels stored in a file, as numbers 0..3 in ascending order.
std::vector<int32_t> storedChannels(const LoaderApi& api, WfmFile* file);

// A file open through the loader of its family.
struct SourceFile {
    const LoaderApi* api;
    WfmFile* file;
    std::string path;
    std::string family;
    unsigned threads = 1;  // the threads the work on this file may use
};

// Opens the wanted channels (empty: every stored one); std::runtime_error
// naming the stored ones when a wanted channel is not stored.
std::vector<OpenChannel> openChannels(const SourceFile& source, std::vector<int32_t> wanted);

// Parses "1,3" (channel names CH1..CH4, written 1..4 or CH1..CH4) into
// channel numbers; std::runtime_error on anything else or a repeated channel.
std::vector<int32_t> parseChannelList(const std::string& text);
// The same rule as a check of a command-line option, so a bad list is a usage error.
std::function<std::string(std::string&)> channelListValidator();

// The samples a range covers. A start beyond the longest channel is an error;
// a count reaching past it is shortened to what exists.
struct SampleRange {
    int64_t start = 0;
    int64_t count = 0;
};
SampleRange resolveRange(int64_t longest, int64_t start, std::optional<int64_t> count);

}  // namespace wfmtool
