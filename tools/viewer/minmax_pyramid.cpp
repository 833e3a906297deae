#include "tools/viewer/minmax_pyramid.h"

#include "tools/common/column_binning.h"
#include "tools/common/sample_extremes.h"

#include <algorithm>
#include <mutex>

namespace ostrel::viewer {

uint64_t columnStart(uint64_t first, uint64_t count, uint32_t width, uint64_t c) noexcept {
    const uint64_t plain = first + tools::columnStart(count, width, c);
    if (c == 0 || c >= width || count / width < kSnapSamples) return plain;
    return std::max(first, plain / kPyramidBucket * kPyramidBucket);
}

Extent extentOf(const uint8_t* samples, std::size_t count) noexcept {
    Extent e;
    tools::widenExtremes(samples, count, e.min, e.max);
    return e;
}

static_assert(MinMaxPyramid::kBucket == tools::kExtremesBucket, "level 0 is the kernel's buckets");
static_assert(MinMaxPyramid::kPieceSamples % MinMaxPyramid::kBucket == 0, "whole buckets a piece");

// The level-0 entries of one piece, sample first of the channel.
// kPieceSamples is a multiple of kBucket, so only the last piece ends in a partial bucket.
void reducePiece(const uint8_t* samples, uint64_t count, uint64_t first, uint8_t* mins, uint8_t* maxs) noexcept {
    const uint64_t bucket = MinMaxPyramid::kBucket;
    const std::size_t whole = static_cast<std::size_t>(count / bucket), at = static_cast<std::size_t>(first / bucket);
    tools::bucketExtremes(samples, whole, mins + at, maxs + at);
    if (count % bucket != 0) {
        const Extent e = extentOf(samples + whole * bucket, static_cast<std::size_t>(count % bucket));
        mins[at + whole] = e.min;
        maxs[at + whole] = e.max;
    }
}

bool readSamples(const ChannelSource& source, uint64_t first, uint64_t count, std::vector<uint8_t>& out) {
    out.resize(static_cast<std::size_t>(count));
    std::unique_lock<std::mutex> lock;
    if (source.readMutex != nullptr) lock = std::unique_lock<std::mutex>(*source.readMutex);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = first + done;
        if (at > INT32_MAX) return false;
        const int32_t want = static_cast<int32_t>(std::min<uint64_t>(count - done, MinMaxPyramid::kPieceSamples));
        if (source.api->chSeek(source.channel, static_cast<int32_t>(at), WFM_SEEK_FIRST) != 0) return false;
        const int32_t got = source.api->chRead(source.channel, want, out.data() + done);
        if (got <= 0) return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

std::optional<MinMaxPyramid> MinMaxPyramid::build(const ChannelSource& source, std::atomic<uint64_t>* progress,
                                                  std::string* error, const std::atomic<bool>* cancel) {
    MinMaxPyramid pyramid;
    const int32_t length = source.api->chGetLength(source.channel);
    pyramid.samples_ = length > 0 ? static_cast<uint64_t>(length) : 0;
    const uint64_t entries = (pyramid.samples_ + kBucket - 1) / kBucket;
    pyramid.min_.emplace_back(entries);
    pyramid.max_.emplace_back(entries);

    // One thread reads each piece and reduces it at once, while it is still
    // in this core's cache. Handing pieces to other threads, so that the next
    // read overlaps the reduction, measured slower on this machine: each
    // piece then crosses from one core's cache to another's, which costs
    // more than the vector pass over it (see bench/viewer_bench.cpp).
    std::vector<uint8_t> piece;
    for (uint64_t first = 0; first < pyramid.samples_; first += kPieceSamples) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            if (error != nullptr) *error = "cancelled";
            return std::nullopt;
        }
        const uint64_t want = std::min<uint64_t>(pyramid.samples_ - first, kPieceSamples);
        if (!readSamples(source, first, want, piece)) {
            if (error != nullptr) *error = "the channel ends before sample " + std::to_string(first + want);
            return std::nullopt;
        }
        reducePiece(piece.data(), want, first, pyramid.min_[0].data(), pyramid.max_[0].data());
        if (progress != nullptr) progress->store(first + want, std::memory_order_relaxed);
    }
    while (pyramid.min_.back().size() > 1) {
        const std::vector<uint8_t>& lowMin = pyramid.min_.back();
        const std::vector<uint8_t>& lowMax = pyramid.max_.back();
        const std::size_t n = (lowMin.size() + 1) / 2;
        std::vector<uint8_t> upMin(n), upMax(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t b = std::min(2 * j + 1, lowMin.size() - 1);
            upMin[j] = std::min(lowMin[2 * j], lowMin[b]);
            upMax[j] = std::max(lowMax[2 * j], lowMax[b]);
        }
        pyramid.min_.push_back(std::move(upMin));
        pyramid.max_.push_back(std::move(upMax));
    }
    return pyramid;
}

std::size_t MinMaxPyramid::memoryBytes() const noexcept {
    std::size_t bytes = 0;
    for (std::size_t level = 0; level < min_.size(); ++level) bytes += min_[level].size() + max_[level].size();
    return bytes;
}

// Extent of the level-0 buckets [lo, hi): at each level the odd bucket at
// either end is taken and the rest handed to the level above, so a range
// costs at most two entries per level.
Extent MinMaxPyramid::fullBuckets(uint64_t lo, uint64_t hi) const noexcept {
    Extent e;
    for (std::size_t level = 0; lo < hi; ++level) {
        const std::vector<uint8_t>& mins = min_[level];
        const std::vector<uint8_t>& maxs = max_[level];
        if (lo & 1) e.add({mins[lo], maxs[lo]}), ++lo;
        if (hi & 1) --hi, e.add({mins[hi], maxs[hi]});
        lo /= 2;
        hi /= 2;
    }
    return e;
}

// Reads the partial buckets at column edges, one aligned bucket at a time;
// neighbouring columns share the bucket around their boundary, so it is read once.
class MinMaxPyramid::EdgeReader {
public:
    EdgeReader(const ChannelSource& source, uint64_t samples) : source_(source), samples_(samples) {}

    // The extent of [a, b), which lies inside one bucket.
    std::optional<Extent> extent(uint64_t a, uint64_t b) {
        const uint64_t start = a / kBucket * kBucket;
        if (start != loaded_) {
            const uint64_t n = std::min<uint64_t>(kBucket, samples_ - start);
            if (!readSamples(source_, start, n, block_)) return std::nullopt;
            loaded_ = start;
        }
        return extentOf(block_.data() + (a - start), static_cast<std::size_t>(b - a));
    }

private:
    const ChannelSource& source_;
    uint64_t samples_;
    uint64_t loaded_ = UINT64_MAX;
    std::vector<uint8_t> block_;
};

std::optional<std::vector<Extent>> MinMaxPyramid::columns(const ChannelSource& source, uint64_t first, uint64_t count,
                                                          uint32_t width) const {
    if (width == 0 || count < width || first > samples_ || count > samples_ - first) return std::nullopt;
    std::vector<Extent> out(width);
    if (count / width < kBucket) {
        // Fewer samples per column than a bucket holds: the window itself is
        // read, at most width * kBucket samples.
        std::vector<uint8_t> window;
        if (!readSamples(source, first, count, window)) return std::nullopt;
        for (uint32_t c = 0; c < width; ++c) {
            const uint64_t a = columnStart(0, count, width, c), b = columnStart(0, count, width, c + 1);
            out[c] = extentOf(window.data() + a, static_cast<std::size_t>(b - a));
        }
        return out;
    }
    EdgeReader edges(source, samples_);
    for (uint32_t c = 0; c < width; ++c) {
        const uint64_t a = columnStart(first, count, width, c), b = columnStart(first, count, width, c + 1);
        // Each column spans at least one whole bucket here, so its head and tail are partial buckets.
        const uint64_t lo = (a + kBucket - 1) / kBucket, hi = b / kBucket;
        Extent e = fullBuckets(lo, hi);
        if (a < lo * kBucket) {
            const auto head = edges.extent(a, lo * kBucket);
            if (!head) return std::nullopt;
            e.add(*head);
        }
        if (hi * kBucket < b) {
            const auto tail = edges.extent(hi * kBucket, b);
            if (!tail) return std::nullopt;
            e.add(*tail);
        }
        out[c] = e;
    }
    return out;
}

}  // namespace ostrel::viewer
