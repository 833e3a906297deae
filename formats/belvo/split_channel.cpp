#include "formats/belvo/split_channel.h"

#include <utility>

#include "core/streaming_store.h"

namespace ostrel::belvo {
namespace {

// out[2i] = first[i] and out[2i + 1] = second[i] for i < pairs.
void interleavePairsPlain(uint8_t* out, const uint8_t* first, const uint8_t* second, std::size_t pairs) noexcept {
    for (std::size_t i = 0; i < pairs; ++i) {
        out[2 * i] = first[i];
        out[2 * i + 1] = second[i];
    }
}

#ifdef OSTREL_WFM_X86
// The same, 16 pairs at a time; the stores bypass the cache when streaming
// (out is then 16-byte aligned). Gives the number of pairs done.
std::size_t interleavePairsSse2(uint8_t* out, const uint8_t* first, const uint8_t* second, std::size_t pairs,
                                bool streaming) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
        auto* to = reinterpret_cast<__m128i*>(out + 2 * i);
        store(to, _mm_unpacklo_epi8(a, b), streaming);
        store(to + 1, _mm_unpackhi_epi8(a, b), streaming);
    }
    return i;
}

// 32 pairs at a time; out is 32-byte aligned when streaming.
__attribute__((target("avx2"))) std::size_t interleavePairsAvx2(uint8_t* out, const uint8_t* first,
                                                                const uint8_t* second, std::size_t pairs,
                                                                bool streaming) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        // Unpacking works within 128-bit lanes: order the 64-bit quarters
        // 0, 2, 1, 3 first so that the two results come out in sequence.
        const __m256i a =
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i)), 0xD8);
        const __m256i b =
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i)), 0xD8);
        auto* to = reinterpret_cast<__m256i*>(out + 2 * i);
        store(to, _mm256_unpacklo_epi8(a, b), streaming);
        store(to + 1, _mm256_unpackhi_epi8(a, b), streaming);
    }
    return i;
}
#endif

}  // namespace

void interleaveHalves(uint8_t* out, const uint8_t* even, std::size_t nEven, const uint8_t* odd, std::size_t nOdd,
                      bool pEven) noexcept {
    // first holds the sample that goes to out[0]; it is never shorter than second.
    const uint8_t* first = pEven ? even : odd;
    const uint8_t* second = pEven ? odd : even;
    std::size_t nFirst = pEven ? nEven : nOdd;
    std::size_t nSecond = pEven ? nOdd : nEven;
    const bool streaming = nEven + nOdd >= kStreamingBytes;
    // Byte by byte up to a 32-byte boundary of out; after each byte the other
    // half leads.
    while (nFirst > 0 && (reinterpret_cast<uintptr_t>(out) & 31u) != 0) {
        *out++ = *first++;
        --nFirst;
        std::swap(first, second);
        std::swap(nFirst, nSecond);
    }
    std::size_t done = 0;
#ifdef OSTREL_WFM_X86
    done = __builtin_cpu_supports("avx2") ? interleavePairsAvx2(out, first, second, nSecond, streaming)
                                          : interleavePairsSse2(out, first, second, nSecond, streaming);
    settleStreamedStores(streaming);
#endif
    interleavePairsPlain(out + 2 * done, first + done, second + done, nSecond - done);
    if (nFirst > nSecond) out[2 * nSecond] = first[nSecond];
}

int32_t SplitChannel::read(uint8_t* buffer, int32_t count) noexcept {
    const int64_t n = clampedCount(count);
    if (n <= 0) return 0;
    const int64_t p = position_;
    const bool pEven = p % 2 == 0;
    const auto nFirst = static_cast<std::size_t>((n + 1) / 2);  // the half that holds sample p
    const std::size_t nEven = pEven ? nFirst : static_cast<std::size_t>(n) - nFirst;
    const std::size_t nOdd = static_cast<std::size_t>(n) - nEven;
    const uint64_t evenAt = evenOffset_ + static_cast<uint64_t>((p + 1) / 2);
    const uint64_t oddAt = oddOffset_ + static_cast<uint64_t>(p / 2);

    // The channel's scratch holds both halves, each placed where the kernel
    // copies into it at full speed; the caller's buffer is written only once
    // both have arrived.
    uint8_t* halves = scratch_.reserve(static_cast<std::size_t>(n) + 2 * kReadPlacementSlack);
    if (halves == nullptr) return 0;
    uint8_t* even = placeForRead(halves, evenAt);
    uint8_t* odd = placeForRead(even + nEven, oddAt);

    const auto gotEven = file_->readAt(evenAt, even, nEven);
    if (!gotEven || *gotEven != nEven) return 0;
    const auto gotOdd = file_->readAt(oddAt, odd, nOdd);
    if (!gotOdd || *gotOdd != nOdd) return 0;

    interleaveHalves(buffer, even, nEven, odd, nOdd, pEven);
    return static_cast<int32_t>(n);
}

}  // namespace ostrel::belvo
