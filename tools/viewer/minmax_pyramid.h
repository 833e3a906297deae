// A min/max pyramid of one channel, like a mipmap: level 0 holds the smallest
// and largest code of every kBucket samples, each level above halves the one
// below. Built in one streaming pass through chRead; a request for width
// columns over a window is answered from the coarsest entries that fit each
// column, the partial buckets at column edges read from the file, so the cost
// follows the pixels, not the samples, and every answer is exact.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/wfm_host.h"

namespace ostrel::viewer {

// An opened channel and the loader functions that read it. A loader's handles
// are used by one thread at a time: readMutex, when set, is held around each
// seek and read.
struct ChannelSource {
    const WfmLoaderApi* api = nullptr;
    WfmChannel* channel = nullptr;
    std::mutex* readMutex = nullptr;
};

inline constexpr uint32_t kPyramidBucket = 256;  // samples per level-0 entry
inline constexpr uint64_t kSnapSamples = 64 * kPyramidBucket;

// Column c of a window [first, first + count) split into width columns covers
// samples [columnStart(c), columnStart(c + 1)). The boundary of column c is
// first + floor(c * count / width); when a column holds kSnapSamples or more,
// each inner boundary is moved down to a multiple of kPyramidBucket (by under
// 1/64 of a column), so an answer reads partial buckets only at the window's
// two ends.
uint64_t columnStart(uint64_t first, uint64_t count, uint32_t width, uint64_t c) noexcept;

struct Extent {
    uint8_t min = 255;
    uint8_t max = 0;
    bool empty() const noexcept { return min > max; }
    void add(const Extent& other) noexcept {
        min = other.min < min ? other.min : min;
        max = other.max > max ? other.max : max;
    }
};

class MinMaxPyramid {
public:
    static constexpr uint32_t kBucket = kPyramidBucket;  // memory <= samples / 64 + a constant
    // One chRead of the build: small enough that the pass over it finds it in the cache.
    static constexpr int32_t kPieceSamples = 1 << 20;

    // Reads the channel once, piece by piece, on the calling thread, each
    // piece reduced as soon as it is read (readMutex held around each read).
    // progress (when given) counts the samples read so far. Nothing when a
    // read fails before the channel's end (*error then says where) or cancel
    // becomes true.
    static std::optional<MinMaxPyramid> build(const ChannelSource& source, std::atomic<uint64_t>* progress = nullptr,
                                              std::string* error = nullptr, const std::atomic<bool>* cancel = nullptr);

    uint64_t samples() const noexcept { return samples_; }
    std::size_t levelCount() const noexcept { return min_.size(); }
    // Samples per entry of a level.
    uint64_t bucketOf(std::size_t level) const noexcept { return uint64_t{kBucket} << level; }
    const std::vector<uint8_t>& levelMin(std::size_t level) const noexcept { return min_[level]; }
    const std::vector<uint8_t>& levelMax(std::size_t level) const noexcept { return max_[level]; }
    // Bytes held by every level.
    std::size_t memoryBytes() const noexcept;

    // The extent of each of width columns of [first, first + count), exactly;
    // samples below a bucket are read through source. Nothing when the window
    // lies past the end, width is 0 or greater than count, or a read fails.
    std::optional<std::vector<Extent>> columns(const ChannelSource& source, uint64_t first, uint64_t count,
                                               uint32_t width) const;

private:
    class EdgeReader;
    Extent fullBuckets(uint64_t lo, uint64_t hi) const noexcept;

    uint64_t samples_ = 0;
    std::vector<std::vector<uint8_t>> min_;
    std::vector<std::vector<uint8_t>> max_;
};

// Reads count samples at first into out (resized); false when the channel
// delivers fewer.
bool readSamples(const ChannelSource& source, uint64_t first, uint64_t count, std::vector<uint8_t>& out);

// The extent of samples[0, count), the inner loop one the compiler vectorises.
Extent extentOf(const uint8_t* samples, std::size_t count) noexcept;

}  // namespace ostrel::viewer
