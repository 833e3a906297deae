/*
 * Reads samples from a shared file and derives the axis values from the channel record and time
 * base. seek sets position_, which read turns into a file offset without moving it, so reading on
 * needs a seek in between.
 */
#include "core/channel.h"

#include <cmath>
#include <utility>

WfmChannel::WfmChannel(std::shared_ptr<ostrel::File> file, const ostrel::ChannelSetup& setup) noexcept
    : file_(std::move(file)),
      info_(setup.info),
      timeBase_(setup.timeBase),
      dataOffset_(setup.dataOffset),
      length_(setup.length),
      levelsPerDiv_(setup.levelsPerDiv) {}

// With length 100, position 90 and dot size 1, a count of 50 becomes 10; a negative count stays
// negative.
int64_t WfmChannel::clampedCount(int32_t count) const noexcept {
    const int64_t left = (static_cast<int64_t>(length_) - position_) * dotSize_;
    return count < left ? count : left;
}

int32_t WfmChannel::read(uint8_t* buffer, int32_t count) noexcept {
    const int64_t n = clampedCount(count);
    if (n <= 0) return 0;
    const uint64_t at = dataOffset_ + static_cast<uint64_t>(position_) * static_cast<uint64_t>(dotSize_);
    const auto got = file_->readAt(at, buffer, static_cast<std::size_t>(n));
    // A failed file read returns 0, the same as nothing left to read.
    return got ? static_cast<int32_t>(*got) : 0;
}

int32_t WfmChannel::seek(int32_t offset, int32_t origin) noexcept {
    int64_t target;
    switch (origin) {
        case 0: target = offset; break;
        case 1: target = static_cast<int64_t>(position_) + offset; break;
        // Counts from the last sample, so offset 0 lands on length - 1.
        case 2: target = static_cast<int64_t>(length_) - 1 + offset; break;
        default: return -1;
    }
    // A refused target leaves position_ unchanged; with length 0 each seek is refused.
    if (target < 0 || target >= length_) return -1;
    position_ = static_cast<int32_t>(target);
    return 0;
}

// The offset in sample levels, cut toward zero: 25 levels, offset 0.5 and scale 0.25 give 50. A
// zero scale gives no finite quotient and so 0.
int32_t WfmChannel::yOrigin() const noexcept {
    const double quotient =
        (static_cast<double>(levelsPerDiv_) * static_cast<double>(info_.offset())) / static_cast<double>(info_.scale());
    if (!std::isfinite(quotient)) return 0;
    const double whole = std::trunc(quotient);
    // Outside the 32-bit range: the low 32 bits of the 64-bit truncation, and 0
    // where even that does not exist (2^63 is exactly representable).
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(whole))));
}

double WfmChannel::yIncrement() const noexcept {
    return static_cast<double>(info_.scale()) / static_cast<double>(levelsPerDiv_);
}

double WfmChannel::xIncrement() const noexcept { return 1.0 / static_cast<double>(timeBase_.sampleRate); }

double WfmChannel::xOrigin() const noexcept {
    const double xInc = xIncrement();
    switch (timeBase_.timeMode) {
        case 0:
        case 1:
            // Steps back half the span from the time offset: offset 0, rate 1000 and span 200 give
            // -0.1.
            return static_cast<double>(timeBase_.timeOffset) * static_cast<double>(timeBase_.timeUnit) -
                   (xInc * static_cast<double>(timeBase_.originSpan)) * 0.5;
        case 2: return xInc * -static_cast<double>(length_);
        default: return 0.0;
    }
}
