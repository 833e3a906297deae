// The first code of a run that lies outside a band of codes, lo .. lo + span:
// where a scan that passes over samples staying in one band has to look. On
// x86-64 sixteen codes are compared at once and the first one outside is
// found from the mask of the comparison; elsewhere one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::measure {

// The index of the first of codes[from .. n) outside lo .. lo + span, or n.
inline std::size_t firstOutside(const uint8_t* codes, std::size_t from, std::size_t n, uint8_t lo,
                                uint8_t span) noexcept {
    std::size_t i = from;
    // Through an edge the next sample is often in another zone already.
    if (i<n&& static_cast<uint8_t>(codes[i] - lo)> span) return i;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(static_cast<char>(lo)), width = _mm_set1_epi8(static_cast<char>(span));
    const __m128i zero = _mm_setzero_si128();
    // Bytes of (code - lo) beyond span, as unsigned: nonzero after a saturating subtraction.
    const auto outside = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
        return _mm_subs_epu8(_mm_sub_epi8(v, low), width);
    };
    const auto maskOf = [&](__m128i beyond) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(beyond, zero))) ^ 0xFFFFu;
    };
    for (; i + 32 <= n; i += 32) {
        const __m128i a = outside(i), b = outside(i + 16);
        if (maskOf(_mm_or_si128(a, b)) == 0) continue;
        const unsigned first = maskOf(a);
        return i + (first != 0 ? static_cast<std::size_t>(__builtin_ctz(first))
                               : 16 + static_cast<std::size_t>(__builtin_ctz(maskOf(b))));
    }
    if (i + 16 <= n) {
        if (const unsigned first = maskOf(outside(i)); first != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(first));
        i += 16;
    }
#endif
    for (; i < n; ++i)
        if (static_cast<uint8_t>(codes[i] - lo) > span) return i;
    return n;
}

}  // namespace ostrel::measure
