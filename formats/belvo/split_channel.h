// The Belvo reader of a capture saved with split storage: even-numbered
// samples in one data area, odd-numbered ones in another.
#pragma once

#include "core/channel.h"
#include "core/read_scratch.h"

namespace ostrel::belvo {

class SplitChannel final : public WfmChannel {
public:
    SplitChannel(std::shared_ptr<File> file, const ChannelSetup& setup, uint64_t evenOffset,
                 uint64_t oddOffset) noexcept
        : WfmChannel(std::move(file), setup), evenOffset_(evenOffset), oddOffset_(oddOffset) {}

    // Reads both halves in full before the caller's buffer is written; on any
    // failure the buffer is left untouched and 0 is returned.
    int32_t read(uint8_t* buffer, int32_t count) noexcept override;

private:
    uint64_t evenOffset_;          // sample 2m at evenOffset + m
    uint64_t oddOffset_;           // sample 2m + 1 at oddOffset + m
    ostrel::ReadScratch scratch_;  // the halves of a read, as large as the largest read so far
};

// Places the halves in natural order: byte i of out is sample p + i, where the
// even half holds the even-numbered samples from p on and the odd half the
// odd-numbered ones; pEven says whether p is even.
void interleaveHalves(uint8_t* out, const uint8_t* even, std::size_t nEven, const uint8_t* odd, std::size_t nOdd,
                      bool pEven) noexcept;

}  // namespace ostrel::belvo
