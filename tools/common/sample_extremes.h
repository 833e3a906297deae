// The smallest and largest of 8-bit samples, the pass behind every min/max
// of the tools (the plot's columns, the viewer's pyramid). It runs in the
// widest vectors the processor offers (chosen when called), so it costs a
// small part of reading the samples; every path gives the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::tools {

// The ways of computing them, each exact.
enum class ExtremesKernel { Portable, Avx2, Avx512 };
// The kernels this processor runs, the widest (the one used) last.
std::vector<ExtremesKernel> extremesKernels();

// Widens lo and hi to the smallest and largest of samples[0, count).
void widenExtremes(const uint8_t* samples, std::size_t count, uint8_t& lo, uint8_t& hi) noexcept;
// The same with a kernel of extremesKernels().
void widenExtremes(ExtremesKernel kernel, const uint8_t* samples, std::size_t count, uint8_t& lo, uint8_t& hi) noexcept;

inline constexpr std::size_t kExtremesBucket = 256;

// The smallest and largest of each of buckets runs of kExtremesBucket
// samples, samples[b * kExtremesBucket, (b + 1) * kExtremesBucket), into
// mins[b] and maxs[b].
void bucketExtremes(const uint8_t* samples, std::size_t buckets, uint8_t* mins, uint8_t* maxs) noexcept;
void bucketExtremes(ExtremesKernel kernel, const uint8_t* samples, std::size_t buckets, uint8_t* mins,
                    uint8_t* maxs) noexcept;

}  // namespace ostrel::tools
