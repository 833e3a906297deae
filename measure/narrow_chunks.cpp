/*
 * Counts codes 64 at a time into the caller's four tables and returns how many it took, leaving
 * the tail to the caller. Builds without the compares always return 0.
 */
#include "measure/narrow_chunks.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define OSTREL_WFM_CHUNK_COMPARES 1
#endif

namespace ostrel::measure {

#if defined(OSTREL_WFM_CHUNK_COMPARES)
namespace {

// The attribute allows AVX-512 in this function alone, so it may be entered only after the
// processor check in countChunks().
__attribute__((target("avx512f,avx512bw,popcnt"))) std::size_t compareChunks(const uint8_t* codes, std::size_t n,
                                                                             CodeTables& tables) noexcept {
    constexpr std::size_t kChunk = 64;
    const __m512i fifteen = _mm512_set1_epi8(15);
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        const __m512i v = _mm512_loadu_si512(codes + i);
        // The 16 codes around the chunk's first: they hold any run of up to
        // 8 codes that holds it; kept within 0 .. 255.
        const int first = codes[i];
        // A first code of 100 gives 93 .. 108, 3 gives 0 .. 15 and 250 gives 240 .. 255.
        const int lo = first < 7 ? 0 : first > 247 ? 240 : first - 7;
        // The subtraction wraps, so one unsigned compare finds codes on either side: with lo 93,
        // code 90 becomes 253, above 15.
        const __m512i offsets = _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo)));
        if (_mm512_cmpgt_epu8_mask(offsets, fifteen) != 0) {
            for (std::size_t at = i; at < i + kChunk; at += 4) countFour(codes + at, tables);
            continue;
        }
        // Successive chunks go to different tables, so equal levels do not update the count just
        // stored.
        uint32_t* table = tables[(i / kChunk) % 4].data() + lo;
        for (int k = 0; k < 16; ++k) {
            const __mmask64 matches = _mm512_cmpeq_epi8_mask(offsets, _mm512_set1_epi8(static_cast<char>(k)));
            table[k] += static_cast<uint32_t>(__builtin_popcountll(matches));
        }
    }
    return i;
}

}  // namespace

std::size_t countChunks(const uint8_t* codes, std::size_t n, CodeTables& tables) noexcept {
    if (!__builtin_cpu_supports("avx512bw")) return 0;
    return compareChunks(codes, n, tables);
}
#else
std::size_t countChunks(const uint8_t*, std::size_t, CodeTables&) noexcept { return 0; }
#endif

}  // namespace ostrel::measure
