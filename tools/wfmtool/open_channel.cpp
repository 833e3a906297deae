/*
 * Holds a loader's channel handle in an object that can be moved but not copied, and reads samples
 * through the loader's function table. The constructor caches the scaling, so length() and
 * scaling() make no loader calls. read delivers the whole range or throws, while readPresent first
 * cuts the range to the channel's length. openChannels checks each wanted number against the
 * file's bitmap before opening it. The function table must outlive the channel, since the
 * destructor closes through it.
 */
#include "tools/wfmtool/open_channel.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace ostrel::wfmtool {

OpenChannel::OpenChannel(const WfmLoaderApi& api, WfmFile* file, int32_t n)
    : api_(&api), channel_(api.chOpen(file, n)), number_(n) {
    if (channel_ == nullptr) throw std::runtime_error(channelName(n) + " cannot be opened");
    const int32_t dotSize = api.chGetDotSize(channel_);
    if (dotSize != 1) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        api.chClose(channel_);
        throw std::runtime_error(channelName(n) + " has " + std::to_string(dotSize) +
                                 " bytes per sample; only 1 is supported");
    }
    // A negative length from the loader counts as an empty channel.
    scaling_.length = std::max<int32_t>(api.chGetLength(channel_), 0);
    scaling_.yRef = api.chGetYRef(channel_);
    scaling_.yOr = api.chGetYOr(channel_);
    scaling_.unit = api.chGetYUnit(channel_);
    scaling_.yInc = api.chGetYInc(channel_);
    scaling_.xOr = api.chGetXOr(channel_);
    scaling_.xInc = api.chGetXInc(channel_);
}

OpenChannel::~OpenChannel() {
    if (channel_ != nullptr) api_->chClose(channel_);
}

OpenChannel::OpenChannel(OpenChannel&& other) noexcept
    : api_(other.api_), channel_(other.channel_), number_(other.number_), scaling_(other.scaling_) {
    // Otherwise both objects would close the same handle.
    other.channel_ = nullptr;
}

void OpenChannel::read(int64_t first, uint8_t* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const int64_t at = first + static_cast<int64_t>(done);
        // chRead counts in 32 bits: 3000000000 samples are asked for as 2147483647 and, if all of
        // those arrive, 852516353.
        const auto want = static_cast<int32_t>(std::min<std::size_t>(count - done, INT32_MAX));
        // A read never moves the position: seek to each piece's first sample.
        const bool placed = at <= INT32_MAX && api_->chSeek(channel_, static_cast<int32_t>(at), WFM_SEEK_FIRST) == 0;
        // A position chSeek cannot take is handled like a failed seek and ends in the throw below.
        const int32_t got = placed ? api_->chRead(channel_, want, out + done) : 0;
        if (got <= 0)
            throw std::runtime_error(name() + ": sample " + std::to_string(at) + " of " + std::to_string(length()) +
                                     " cannot be read (the file ends early or a read failed)");
        // A short read is no error; the next pass seeks to the first sample still lacking.
        done += static_cast<std::size_t>(got);
    }
}

std::size_t OpenChannel::readPresent(int64_t first, uint8_t* out, std::size_t count) const {
    // With a length of 100, first 90 and count 20 give 10; first 120 gives 0.
    const int64_t present = std::clamp<int64_t>(length() - first, 0, static_cast<int64_t>(count));
    if (present > 0) read(first, out, static_cast<std::size_t>(present));
    return static_cast<std::size_t>(present);
}

std::vector<int32_t> storedChannels(const WfmLoaderApi& api, WfmFile* file) {
    const uint32_t bitmap = api.wfmGetBm(file);
    std::vector<int32_t> stored;
    // Bit n stands for channel n, so a bitmap of 5 gives channels 0 and 2.
    for (int32_t n = 0; n < 4; ++n)
        if (bitmap & (1u << n)) stored.push_back(n);
    return stored;
}

std::vector<OpenChannel> openChannels(const SourceFile& source, std::vector<int32_t> wanted) {
    const std::vector<int32_t> stored = storedChannels(*source.api, source.file);
    if (wanted.empty()) wanted = stored;
    std::vector<OpenChannel> channels;
    for (int32_t n : wanted) {
        if (std::find(stored.begin(), stored.end(), n) == stored.end()) {
            std::string list;
            for (int32_t s : stored) list += (list.empty() ? "" : ", ") + channelName(s);
            throw std::runtime_error(channelName(n) + " is not stored (stored: " + (list.empty() ? "none" : list) +
                                     ")");
        }
        // If a later channel fails, unwinding the vector closes those already open.
        channels.emplace_back(*source.api, source.file, n);
    }
    // Reached with an empty list only when none was asked for and the file stores none.
    if (channels.empty()) throw std::runtime_error("no channel is stored");
    return channels;
}

}  // namespace ostrel::wfmtool
