/*
 * Finds the minimum and maximum of bytes with a portable loop or with 32- or 64-byte vectors, all
 * giving the same result. The work comes in two shapes: widening a running range over any number
 * of samples, and filling one pair for each full bucket. When widening, a vector kernel takes
 * whole steps and hands the rest to the next narrower kernel, down to single samples. The public
 * functions either take a kernel from the caller or ask widest() for one.
 */
#include "tools/common/sample_extremes.h"

#include <algorithm>

// Not for Windows: GCC there keeps the stack 16-byte aligned, while a spilled
// 32- or 64-byte vector needs more.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <immintrin.h>
// Without this macro only the portable kernel is built, and the switches at the end send every
// kernel value to it.
#define OSTREL_EXTREMES_X86 1
#endif

namespace ostrel::tools {

namespace {

// Portable: 64 lanes kept over the whole run and reduced once at its end, a
// fixed inner loop the compiler keeps in vector registers.
void widenPortable(const uint8_t* samples, std::size_t count, uint8_t& lo, uint8_t& hi) noexcept {
    constexpr std::size_t kLanes = 64;
    std::size_t i = 0;
    if (count >= kLanes) {
        uint8_t laneLo[kLanes], laneHi[kLanes];
        // Lane k sees samples k, k + 64, k + 128 and so on, so no lane waits for another within a
        // block.
        for (std::size_t k = 0; k < kLanes; ++k) {
            laneLo[k] = lo;
            laneHi[k] = hi;
        }
        for (; i + kLanes <= count; i += kLanes) {
            const uint8_t* block = samples + i;
            for (std::size_t k = 0; k < kLanes; ++k) {
                const uint8_t v = block[k];
                laneLo[k] = v < laneLo[k] ? v : laneLo[k];
                laneHi[k] = v > laneHi[k] ? v : laneHi[k];
            }
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            lo = laneLo[k] < lo ? laneLo[k] : lo;
            hi = laneHi[k] > hi ? laneHi[k] : hi;
        }
    }
    // Takes the last samples, fewer than 64, or the whole of a short run. With count 0 the range
    // stays as it was.
    for (; i < count; ++i) {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
}

void bucketsPortable(const uint8_t* samples, std::size_t buckets, uint8_t* mins, uint8_t* maxs) noexcept {
    for (std::size_t b = 0; b < buckets; ++b) {
        // An empty range that the first sample replaces; a bucket is never empty, so both results
        // are real samples.
        uint8_t lo = 255, hi = 0;
        widenPortable(samples + b * kExtremesBucket, kExtremesBucket, lo, hi);
        mins[b] = lo;
        maxs[b] = hi;
    }
}

#if defined(OSTREL_EXTREMES_X86)

// The smallest of the 16 lanes of lo and the largest of hi: the minima and
// the inverted maxima are halved together in one vector.
__attribute__((target("avx2"))) inline void fold(__m128i lo, __m128i hi, uint8_t& min, uint8_t& max) noexcept {
    // The shift fills the upper half with zeros, which spoils the minima there, but the unpack
    // below takes only the low eight bytes.
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
    // Inverting turns the largest into the smallest: 10 and 200 become 245 and 55, and 55 inverted
    // is 200. One minimum then serves both halves.
    __m128i both = _mm_unpacklo_epi64(lo, _mm_xor_si128(hi, _mm_set1_epi8(-1)));
    // These shifts stay inside each 64-bit half, so minima and inverted maxima never mix. Eight
    // lanes become four, two, then one in the lowest byte.
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 32));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 16));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 8));
    min = static_cast<uint8_t>(_mm_cvtsi128_si32(both));
    // Word 4 starts the upper half; inverting it restores the maximum, and the cast drops the
    // neighbouring byte.
    max = static_cast<uint8_t>(~_mm_extract_epi16(both, 4));
}

// The two 16-byte halves of v combined lane by lane: the smaller of each, or the larger.
__attribute__((target("avx2"))) inline __m128i halve(__m256i v, bool minimum) noexcept {
    const __m128i a = _mm256_castsi256_si128(v), b = _mm256_extracti128_si256(v, 1);
    return minimum ? _mm_min_epu8(a, b) : _mm_max_epu8(a, b);
}

// 128 samples a step in four independent pairs of accumulators, so the
// loads, not the chain of min and max, set the pace.
__attribute__((target("avx2"))) void widenAvx2(const uint8_t* samples, std::size_t count, uint8_t& lo,
                                               uint8_t& hi) noexcept {
    constexpr std::size_t kStep = 128;
    std::size_t i = 0;
    if (count >= kStep) {
        // fold overwrites lo and hi rather than widening them, so the accumulators must start from
        // the caller's range or an earlier extreme would be lost.
        __m256i lo0 = _mm256_set1_epi8(static_cast<char>(lo)), hi0 = _mm256_set1_epi8(static_cast<char>(hi));
        __m256i lo1 = lo0, lo2 = lo0, lo3 = lo0, hi1 = hi0, hi2 = hi0, hi3 = hi0;
        for (; i + kStep <= count; i += kStep) {
            const auto* p = reinterpret_cast<const __m256i*>(samples + i);
            // Unaligned loads, as the samples may start at any address.
            const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1), v2 = _mm256_loadu_si256(p + 2),
                          v3 = _mm256_loadu_si256(p + 3);
            lo0 = _mm256_min_epu8(lo0, v0), hi0 = _mm256_max_epu8(hi0, v0);
            lo1 = _mm256_min_epu8(lo1, v1), hi1 = _mm256_max_epu8(hi1, v1);
            lo2 = _mm256_min_epu8(lo2, v2), hi2 = _mm256_max_epu8(hi2, v2);
            lo3 = _mm256_min_epu8(lo3, v3), hi3 = _mm256_max_epu8(hi3, v3);
        }
        const __m256i l = _mm256_min_epu8(_mm256_min_epu8(lo0, lo1), _mm256_min_epu8(lo2, lo3));
        const __m256i h = _mm256_max_epu8(_mm256_max_epu8(hi0, hi1), _mm256_max_epu8(hi2, hi3));
        fold(halve(l, true), halve(h, false), lo, hi);
    }
    // Fewer than 128 samples remain, and they widen the range that fold has just written.
    widenPortable(samples + i, count - i, lo, hi);
}

// A bucket is eight 32-byte vectors, reduced as a tree.
__attribute__((target("avx2"))) void bucketsAvx2(const uint8_t* samples, std::size_t buckets, uint8_t* mins,
                                                 uint8_t* maxs) noexcept {
    // The tree below names exactly eight vectors, so another bucket size must stop the build
    // instead of skipping or overrunning samples.
    static_assert(kExtremesBucket == 8 * 32, "eight 32-byte vectors a bucket");
    for (std::size_t b = 0; b < buckets; ++b) {
        const auto* p = reinterpret_cast<const __m256i*>(samples + b * kExtremesBucket);
        __m256i v[8];
        for (int k = 0; k < 8; ++k) v[k] = _mm256_loadu_si256(p + k);
        // Three levels of comparisons instead of a chain of seven, so more of them can run side by
        // side.
        const __m256i lo = _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(v[0], v[1]), _mm256_min_epu8(v[2], v[3])),
                                           _mm256_min_epu8(_mm256_min_epu8(v[4], v[5]), _mm256_min_epu8(v[6], v[7])));
        const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(v[0], v[1]), _mm256_max_epu8(v[2], v[3])),
                                           _mm256_max_epu8(_mm256_max_epu8(v[4], v[5]), _mm256_max_epu8(v[6], v[7])));
        // The results are written outright, so mins and maxs need no initial values.
        fold(halve(lo, true), halve(hi, false), mins[b], maxs[b]);
    }
}

// The same with 64-byte vectors: 256 samples a step, a bucket four vectors.
// (GCC 12 warns of the undefined upper half its own 512-to-256-bit
// intrinsics start from.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Lets single functions use these instructions without raising what the rest of the build
// requires; they may run only once the processor has been asked.
#define OSTREL_AVX512 __attribute__((target("avx512f,avx512bw,avx2")))

// Goes from 64 lanes to 32; halve then makes 16 and fold one.
OSTREL_AVX512 inline void fold512(__m512i lo, __m512i hi, uint8_t& min, uint8_t& max) noexcept {
    const __m256i l = _mm256_min_epu8(_mm512_castsi512_si256(lo), _mm512_extracti64x4_epi64(lo, 1));
    const __m256i h = _mm256_max_epu8(_mm512_castsi512_si256(hi), _mm512_extracti64x4_epi64(hi, 1));
    fold(halve(l, true), halve(h, false), min, max);
}

OSTREL_AVX512 void widenAvx512(const uint8_t* samples, std::size_t count, uint8_t& lo, uint8_t& hi) noexcept {
    constexpr std::size_t kStep = 256;
    std::size_t i = 0;
    if (count >= kStep) {
        // Starts from the caller's range for the same reason as in widenAvx2: the fold at the end
        // overwrites it.
        __m512i lo0 = _mm512_set1_epi8(static_cast<char>(lo)), hi0 = _mm512_set1_epi8(static_cast<char>(hi));
        __m512i lo1 = lo0, lo2 = lo0, lo3 = lo0, hi1 = hi0, hi2 = hi0, hi3 = hi0;
        for (; i + kStep <= count; i += kStep) {
            const uint8_t* p = samples + i;
            const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 64), v2 = _mm512_loadu_si512(p + 128),
                          v3 = _mm512_loadu_si512(p + 192);
            lo0 = _mm512_min_epu8(lo0, v0), hi0 = _mm512_max_epu8(hi0, v0);
            lo1 = _mm512_min_epu8(lo1, v1), hi1 = _mm512_max_epu8(hi1, v1);
            lo2 = _mm512_min_epu8(lo2, v2), hi2 = _mm512_max_epu8(hi2, v2);
            lo3 = _mm512_min_epu8(lo3, v3), hi3 = _mm512_max_epu8(hi3, v3);
        }
        fold512(_mm512_min_epu8(_mm512_min_epu8(lo0, lo1), _mm512_min_epu8(lo2, lo3)),
                _mm512_max_epu8(_mm512_max_epu8(hi0, hi1), _mm512_max_epu8(hi2, hi3)), lo, hi);
    }
    // At most 255 samples remain. Of 700, two steps here take 512, one step of widenAvx2 takes
    // 128, and the portable loop the last 60.
    widenAvx2(samples + i, count - i, lo, hi);
}

OSTREL_AVX512 void bucketsAvx512(const uint8_t* samples, std::size_t buckets, uint8_t* mins, uint8_t* maxs) noexcept {
    static_assert(kExtremesBucket == 4 * 64, "four 64-byte vectors a bucket");
    for (std::size_t b = 0; b < buckets; ++b) {
        const uint8_t* p = samples + b * kExtremesBucket;
        const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 64), v2 = _mm512_loadu_si512(p + 128),
                      v3 = _mm512_loadu_si512(p + 192);
        // Four vectors need two levels, and the fold again writes straight into the bucket's pair.
        fold512(_mm512_min_epu8(_mm512_min_epu8(v0, v1), _mm512_min_epu8(v2, v3)),
                _mm512_max_epu8(_mm512_max_epu8(v0, v1), _mm512_max_epu8(v2, v3)), mins[b], maxs[b]);
    }
}

#undef OSTREL_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Both are needed: the byte minimum and maximum belong to BW, the loads and the 256-bit extracts
// to F.
bool haveAvx512() noexcept { return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512f") != 0; }
bool haveAvx2() noexcept { return __builtin_cpu_supports("avx2") != 0; }

#endif

// The widest is asked first, as a processor with AVX-512 has AVX2 too.
ExtremesKernel widest() noexcept {
#if defined(OSTREL_EXTREMES_X86)
    if (haveAvx512()) return ExtremesKernel::Avx512;
    if (haveAvx2()) return ExtremesKernel::Avx2;
#endif
    return ExtremesKernel::Portable;
}

}  // namespace

std::vector<ExtremesKernel> extremesKernels() {
    std::vector<ExtremesKernel> kernels{ExtremesKernel::Portable};
    // Compares the enumerators as numbers, so they must stay ordered from narrow to wide. With
    // Avx2 the widest, the list is Portable, Avx2.
    for (const ExtremesKernel k : {ExtremesKernel::Avx2, ExtremesKernel::Avx512})
        if (static_cast<int>(k) <= static_cast<int>(widest())) kernels.push_back(k);
    return kernels;
}

void widenExtremes(ExtremesKernel kernel, const uint8_t* samples, std::size_t count, uint8_t& lo,
                   uint8_t& hi) noexcept {
    // The kernel is not checked against the processor: one it lacks would run unknown
    // instructions, so callers must choose from extremesKernels().
    switch (kernel) {
#if defined(OSTREL_EXTREMES_X86)
        case ExtremesKernel::Avx512: return widenAvx512(samples, count, lo, hi);
        case ExtremesKernel::Avx2: return widenAvx2(samples, count, lo, hi);
#endif
        default: return widenPortable(samples, count, lo, hi);
    }
}

void widenExtremes(const uint8_t* samples, std::size_t count, uint8_t& lo, uint8_t& hi) noexcept {
    widenExtremes(widest(), samples, count, lo, hi);
}

// Counts whole buckets, not samples: 1000 samples hold 3, and the other 232 are left to the
// caller. With 0 buckets nothing is written.
void bucketExtremes(ExtremesKernel kernel, const uint8_t* samples, std::size_t buckets, uint8_t* mins,
                    uint8_t* maxs) noexcept {
    switch (kernel) {
#if defined(OSTREL_EXTREMES_X86)
        case ExtremesKernel::Avx512: return bucketsAvx512(samples, buckets, mins, maxs);
        case ExtremesKernel::Avx2: return bucketsAvx2(samples, buckets, mins, maxs);
#endif
        default: return bucketsPortable(samples, buckets, mins, maxs);
    }
}

// The kernel is chosen once for the whole call, not for each bucket.
void bucketExtremes(const uint8_t* samples, std::size_t buckets, uint8_t* mins, uint8_t* maxs) noexcept {
    bucketExtremes(widest(), samples, buckets, mins, maxs);
}

}  // namespace ostrel::tools
