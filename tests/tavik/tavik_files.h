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

inline const host::WfmApi& tavikApi() { return api(Family::Tavik); }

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

// A read of count samples at position into a buffer with room to spare,
// every byte of it set to a guard value first.
struct GuardedRead {
    static constexpr uint8_t kGuard = 0xE7;
    static constexpr std::size_t kSpare = 16;

    int32_t result = 0;
    std::vector<uint8_t> buffer;

    GuardedRead(WfmChannel* channel, int32_t position, int32_t count)
        : buffer(static_cast<std::size_t>(count > 0 ? count : 0) + kSpare, kGuard) {
        if (tavikApi().chSeek(channel, position, 0) != 0) {
            result = -2;  // no test expects this: the seek itself was refused
            return;
        }
        result = tavikApi().chRead(channel, count, buffer.data());
    }

    // The bytes the read reports as placed.
    std::vector<uint8_t> delivered() const {
        const auto n = static_cast<std::size_t>(result > 0 ? result : 0);
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(std::min(n, buffer.size())));
    }

    // True when no byte behind the reported ones was written.
    bool restUntouched() const {
        const auto n = static_cast<std::size_t>(result > 0 ? result : 0);
        for (std::size_t i = n; i < buffer.size(); ++i)
            if (buffer[i] != kGuard) return false;
        return true;
    }
};

// Samples [position, position + count) of a channel's array, clipped to its end.
inline std::vector<uint8_t> slice(const std::vector<uint8_t>& samples, std::size_t position, std::size_t count) {
    if (position >= samples.size()) return {};
    const std::size_t end = std::min(samples.size(), position + count);
    return std::vector<uint8_t>(samples.begin() + static_cast<long>(position), samples.begin() + static_cast<long>(end));
}

}  // namespace ostrel::test::tavik
