// Tavik fixtures shared by the Tavik tests: files built from per-channel
// sample arrays, and reads that also watch the caller's buffer behind the
// bytes delivered.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ostrel::test::tavik {

inline const WfmLoaderApi& tavikApi() { return api(Family::Tavik); }

inline constexpr std::size_t kDataStart = 280;  // behind the block: the writer's default dataBase

using ChannelSamples = std::array<std::vector<uint8_t>, 4>;

// Distinct samples for every channel whose bit is set among bits 0..3.
inline ChannelSamples samplesFor(uint32_t mask, std::size_t count) {
    ChannelSamples samples;
    for (std::size_t k = 0; k < 4; ++k)
        if (mask & (1u << k)) samples[k] = patternSamples(count, static_cast<uint8_t>(0x40 * k + 3));
    return samples;
}

inline writer::TavikFile tavikWith(const ChannelSamples& samples) {
    writer::TavikFile file = writer::makeTavik();
    for (std::size_t k = 0; k < 4; ++k) file.channels[k].samples = samples[k];
    return file;
}

// A valid file without samples, exactly 280 bytes long.
inline std::vector<uint8_t> emptyTavik() { return writer::build(writer::makeTavik()); }

inline int32_t lengthOf(const OpenedChannel& channel) { return tavikApi().chGetLength(channel.get()); }

inline bool tavikOpens(const std::vector<uint8_t>& bytes) { return opens(Family::Tavik, bytes); }

// A file written to a temporary folder and opened by the Tavik loader.
class TavikFixture {
public:
    explicit TavikFixture(const std::vector<uint8_t>& bytes) : file_(Family::Tavik, dir_.write(bytes)) {}
    explicit TavikFixture(const writer::TavikFile& file) : TavikFixture(writer::build(file)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    WfmFile* get() const noexcept { return file_.get(); }

private:
    TempDir dir_;
    Opened file_;
};

// A read of count samples at position into a buffer with guard bytes in
// front of and behind the room asked for. The destination can be placed at a
// chosen address modulo 32, so reads land at every alignment.
class GuardedRead {
public:
    static constexpr uint8_t kGuard = 0xE7;
    static constexpr std::size_t kFront = 32;
    static constexpr std::size_t kSpare = 16;

    int32_t result = 0;

    GuardedRead(WfmChannel* channel, int32_t position, int32_t count, std::size_t addressModulo32 = 0)
        : buffer_(kFront + 32 + static_cast<std::size_t>(count > 0 ? count : 0) + kSpare, kGuard) {
        const auto address = reinterpret_cast<std::uintptr_t>(buffer_.data()) + kFront;
        lead_ = kFront + ((addressModulo32 + 32 - address % 32) % 32);
        if (tavikApi().chSeek(channel, position, 0) != 0) {
            result = -2;  // no test expects this: the seek itself was refused
            return;
        }
        result = tavikApi().chRead(channel, count, buffer_.data() + lead_);
    }

    // The bytes the read reports as placed.
    std::vector<uint8_t> delivered() const {
        const auto first = buffer_.begin() + static_cast<long>(lead_);
        return std::vector<uint8_t>(first, first + static_cast<long>(std::min(placed(), buffer_.size() - lead_)));
    }

    // True when no byte outside the reported ones was written.
    bool restUntouched() const {
        for (std::size_t i = 0; i < buffer_.size(); ++i)
            if ((i < lead_ || i >= lead_ + placed()) && buffer_[i] != kGuard) return false;
        return true;
    }

private:
    std::size_t placed() const { return static_cast<std::size_t>(result > 0 ? result : 0); }

    std::vector<uint8_t> buffer_;
    std::size_t lead_ = kFront;
};

// Samples [position, position + count) of a channel's array, clipped to its end.
inline std::vector<uint8_t> slice(const std::vector<uint8_t>& samples, std::size_t position, std::size_t count) {
    if (position >= samples.size()) return {};
    const std::size_t end = std::min(samples.size(), position + count);
    return std::vector<uint8_t>(samples.begin() + static_cast<long>(position),
                                samples.begin() + static_cast<long>(end));
}

}  // namespace ostrel::test::tavik
