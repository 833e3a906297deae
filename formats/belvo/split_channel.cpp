#include "formats/belvo/split_channel.h"

#include <memory>
#include <new>

namespace ostrel::belvo {

void interleaveHalves(uint8_t* out, const uint8_t* even, std::size_t nEven, const uint8_t* odd, std::size_t nOdd,
                      bool pEven) noexcept {
    uint8_t* evenOut = pEven ? out : out + 1;
    uint8_t* oddOut = pEven ? out + 1 : out;
    for (std::size_t i = 0; i < nEven; ++i) evenOut[2 * i] = even[i];
    for (std::size_t i = 0; i < nOdd; ++i) oddOut[2 * i] = odd[i];
}

int32_t SplitChannel::read(uint8_t* buffer, int32_t count) noexcept {
    const int64_t n = clampedCount(count);
    if (n <= 0) return 0;
    const int64_t p = position_;
    const bool pEven = p % 2 == 0;
    const auto nFirst = static_cast<std::size_t>((n + 1) / 2);  // the half that holds sample p
    const std::size_t nEven = pEven ? nFirst : static_cast<std::size_t>(n) - nFirst;
    const std::size_t nOdd = static_cast<std::size_t>(n) - nEven;

    // One temporary holds both halves; nothing is kept between reads.
    std::unique_ptr<uint8_t[]> halves(new (std::nothrow) uint8_t[static_cast<std::size_t>(n)]);
    if (!halves) return 0;
    uint8_t* even = halves.get();
    uint8_t* odd = even + nEven;

    const auto gotEven = file_->readAt(evenOffset_ + static_cast<uint64_t>((p + 1) / 2), even, nEven);
    if (!gotEven || *gotEven != nEven) return 0;
    const auto gotOdd = file_->readAt(oddOffset_ + static_cast<uint64_t>(p / 2), odd, nOdd);
    if (!gotOdd || *gotOdd != nOdd) return 0;

    interleaveHalves(buffer, even, nEven, odd, nOdd, pEven);
    return static_cast<int32_t>(n);
}

}  // namespace ostrel::belvo
