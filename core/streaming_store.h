// Vector stores for the readers' interleave and gather: an output as large as
// kStreamingBytes will not stay in cache, and stores that bypass it save
// reading every destination line in before it is overwritten.
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_WFM_X86 1
#endif

namespace ostrel {

inline constexpr std::size_t kStreamingBytes = std::size_t{16} << 20;

#ifdef OSTREL_WFM_X86
// Streaming needs `to` aligned to the vector's width.
inline void store(__m128i* to, __m128i bytes, bool streaming) noexcept {
    if (streaming)
        _mm_stream_si128(to, bytes);
    else
        _mm_storeu_si128(to, bytes);
}

__attribute__((target("avx2"))) inline void store(__m256i* to, __m256i bytes, bool streaming) noexcept {
    if (streaming)
        _mm256_stream_si256(to, bytes);
    else
        _mm256_storeu_si256(to, bytes);
}

// Streamed stores are weakly ordered: settles them before the read returns.
inline void settleStreamedStores(bool streaming) noexcept {
    if (streaming) _mm_sfence();
}
#endif

}  // namespace ostrel
