#include "formats/tavik/strided_channel.h"

#include <algorithm>

#include "core/streaming_store.h"

namespace ostrel::tavik {
namespace {

void gatherPlain(uint8_t* out, const uint8_t* groups, std::size_t count, std::size_t stride) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = groups[stride * i];
}

// The vector loops take the low byte of every 16-bit (stride 2) or 32-bit
// (stride 4) lane. A block is done only while a later sample follows it, so
// no byte after the last sample's own is read. Each gives the samples done.
#ifdef OSTREL_WFM_X86
template <int Stride>
std::size_t gatherSse2(uint8_t* out, const uint8_t* groups, std::size_t count, bool streaming) noexcept {
    const __m128i low = Stride == 2 ? _mm_set1_epi16(0x00FF) : _mm_set1_epi32(0x000000FF);
    std::size_t i = 0;
    for (; i + 16 < count; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(groups + Stride * i);
        __m128i bytes;
        if (Stride == 2) {
            bytes = _mm_packus_epi16(_mm_and_si128(_mm_loadu_si128(from), low),
                                     _mm_and_si128(_mm_loadu_si128(from + 1), low));
        } else {
            const __m128i lo = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(from), low),
                                               _mm_and_si128(_mm_loadu_si128(from + 1), low));
            const __m128i hi = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(from + 2), low),
                                               _mm_and_si128(_mm_loadu_si128(from + 3), low));
            bytes = _mm_packus_epi16(lo, hi);
        }
        store(reinterpret_cast<__m128i*>(out + i), bytes, streaming);
    }
    return i;
}

template <int Stride>
__attribute__((target("avx2"))) std::size_t gatherAvx2(uint8_t* out, const uint8_t* groups, std::size_t count,
                                                       bool streaming) noexcept {
    const __m256i low = Stride == 2 ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi32(0x000000FF);
    // Packing works within 128-bit lanes; these put the results back in sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 < count; i += 32) {
        const auto* from = reinterpret_cast<const __m256i*>(groups + Stride * i);
        __m256i bytes;
        if (Stride == 2) {
            bytes = _mm256_packus_epi16(_mm256_and_si256(_mm256_loadu_si256(from), low),
                                        _mm256_and_si256(_mm256_loadu_si256(from + 1), low));
            bytes = _mm256_permute4x64_epi64(bytes, 0xD8);
        } else {
            const __m256i lo = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(from), low),
                                                  _mm256_and_si256(_mm256_loadu_si256(from + 1), low));
            const __m256i hi = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(from + 2), low),
                                                  _mm256_and_si256(_mm256_loadu_si256(from + 3), low));
            bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        }
        store(reinterpret_cast<__m256i*>(out + i), bytes, streaming);
    }
    return i;
}

template <int Stride>
std::size_t gatherVector(uint8_t* out, const uint8_t* groups, std::size_t count, bool streaming) noexcept {
    return __builtin_cpu_supports("avx2") ? gatherAvx2<Stride>(out, groups, count, streaming)
                                          : gatherSse2<Stride>(out, groups, count, streaming);
}
#endif

// out[i] = groups[stride * i] for i < count. Streaming needs out on a 32-byte
// boundary: the read gathers its first few samples on their own to get there.
void gather(uint8_t* out, const uint8_t* groups, std::size_t count, std::size_t stride, bool streaming) noexcept {
    std::size_t done = 0;
#ifdef OSTREL_WFM_X86
    if (stride == 2) done = gatherVector<2>(out, groups, count, streaming);
    if (stride == 4) done = gatherVector<4>(out, groups, count, streaming);
    settleStreamedStores(streaming);
#else
    (void)streaming;
#endif
    gatherPlain(out + done, groups + stride * done, count - done, stride);
}

}  // namespace

int32_t StridedChannel::read(uint8_t* buffer, int32_t count) noexcept {
    const int64_t m = clampedCount(count);
    if (m <= 0) return 0;
    const auto stride = static_cast<uint64_t>(groupStride_);
    const uint64_t start = dataOffset_ + stride * static_cast<uint64_t>(position_);
    if (groupStride_ == 1) {
        const auto got = file_->readAt(start, buffer, static_cast<std::size_t>(m));
        return got ? static_cast<int32_t>(*got) : 0;
    }

    const auto total = static_cast<std::size_t>(m);
    const bool streaming = total >= kStreamingBytes;
    const std::size_t perPiece = std::min(total, kStridedPieceBytes / stride);
    uint8_t* block = scratch_.reserve(perPiece * stride + kReadPlacementSlack);
    if (block == nullptr) return 0;
    std::size_t done = 0;
    while (done < total) {
        std::size_t want = std::min(total - done, perPiece);
        // When streaming, the first piece ends where the rest of the output
        // starts on a 32-byte boundary.
        const auto misalignment = reinterpret_cast<uintptr_t>(buffer + done) & 31u;
        if (streaming && misalignment != 0) want = std::min<std::size_t>(want, 32 - misalignment);
        const std::size_t bytes = want * stride;
        const uint64_t at = start + stride * done;
        uint8_t* piece = placeForRead(block, at);
        const auto got = file_->readAt(at, piece, bytes);
        // An error after earlier pieces arrived delivers those, as a short read would.
        if (!got) break;
        // Sample i of the piece is present when its byte arrived: stride * i < got.
        const std::size_t present = (*got + stride - 1) / stride;
        const std::size_t copied = present < want ? present : want;
        gather(buffer + done, piece, copied, stride, streaming && misalignment == 0);
        done += copied;
        if (*got < bytes) break;  // the file ended
    }
    return static_cast<int32_t>(done);
}

}  // namespace ostrel::tavik
