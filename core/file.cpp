#include "core/file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace ostrel {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
constexpr std::size_t kMaxTransfer = 0x7ffff000u;

constexpr std::size_t kPageBytes = 4096;
// Measured: a destination 1 to 31 bytes above the source within a page makes
// the kernel's copy 3 to 7 times slower; from 32 on it runs at 0.85 of full
// speed or better, faster than staging would.
constexpr std::size_t kSlowSkewBytes = 32;
// The skew placeForRead gives: in the middle of the fast range.
constexpr std::size_t kFastSkewBytes = kPageBytes / 2;
// Staging costs a copy from cache, a small price beside the slow copy; below
// this size a read is dominated by the call itself.
constexpr std::size_t kStagedReadMinBytes = 2048;
// Small enough to stay in the core's own cache between the read and the copy.
constexpr std::size_t kStagingBytes = 128 * 1024;

uint64_t skewOf(const uint8_t* destination, uint64_t offset) noexcept {
    return (reinterpret_cast<uintptr_t>(destination) - offset) % kPageBytes;
}

bool copiesSlowly(const uint8_t* destination, uint64_t offset) noexcept {
    const uint64_t skew = skewOf(destination, offset);
    return skew != 0 && skew < kSlowSkewBytes;
}

}  // namespace

uint8_t* placeForRead(uint8_t* block, uint64_t offset) noexcept {
    return block + (kFastSkewBytes + kPageBytes - skewOf(block, offset)) % kPageBytes;
}

std::optional<uint64_t> File::seek(int64_t offset, SeekOrigin origin) noexcept {
    if (!isOpen()) return std::nullopt;
    uint64_t base = 0;
    switch (origin) {
        case SeekOrigin::Start: base = 0; break;
        case SeekOrigin::Current: base = position_; break;
        case SeekOrigin::End: {
            const auto size = length();
            if (!size) return std::nullopt;
            base = *size;
            break;
        }
    }
    uint64_t target;
    if (offset >= 0) {
        const auto forward = static_cast<uint64_t>(offset);
        if (forward > kMaxOffset - base) return std::nullopt;
        target = base + forward;
    } else {
        const uint64_t back = 0 - static_cast<uint64_t>(offset);
        if (back > base) return std::nullopt;
        target = base - back;
    }
    position_ = target;
    return target;
}

std::optional<std::size_t> File::read(void* buffer, std::size_t count) noexcept {
    const auto delivered = readAt(position_, buffer, count);
    if (delivered) position_ += *delivered;
    return delivered;
}

std::optional<std::size_t> File::readAt(uint64_t offset, void* buffer, std::size_t count) const noexcept {
    if (!isOpen() || offset > kMaxOffset) return std::nullopt;
    auto* out = static_cast<uint8_t*>(buffer);
    // A staging block when the kernel would copy into the buffer slowly; if
    // it cannot be had, the bytes go straight in, only more slowly.
    std::unique_ptr<uint8_t[]> staging;
    const std::size_t stagingBytes = std::min(count, kStagingBytes);
    if (count >= kStagedReadMinBytes && copiesSlowly(out, offset))
        staging.reset(new (std::nothrow) uint8_t[stagingBytes + kReadPlacementSlack]);
    std::size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > kMaxOffset) break;  // nothing lies that far out
        // Linux transfers at most 0x7ffff000 bytes per call (ReadFile takes a
        // 32-bit count); ask for no more.
        const std::size_t chunk = std::min(count - done, staging ? stagingBytes : kMaxTransfer);
        uint8_t* into = staging ? placeForRead(staging.get(), at) : out + done;
        const auto got = readSome(at, into, chunk);
        if (!got) return std::nullopt;
        if (*got == 0) break;  // end of file
        if (staging) std::memcpy(out + done, into, *got);
        done += *got;
    }
    return done;
}

}  // namespace ostrel
