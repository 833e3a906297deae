// The scratch memory a channel reader fetches file bytes into before it
// rearranges them into the caller's buffer.
//
// Owned by one channel and kept from read to read, so a read takes no memory
// from the allocator: memory taken and given back on every read makes glibc
// trim and map afresh once the caller allocates a buffer per read too, and
// every read then pays for faulting in zeroed pages. No data is kept: every
// read fills the bytes it uses before it reads them.
#pragma once

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ostrel {

class ReadScratch {
public:
    ReadScratch() noexcept = default;
    ~ReadScratch() { release(); }
    ReadScratch(const ReadScratch&) = delete;
    ReadScratch& operator=(const ReadScratch&) = delete;

    // At least bytes of memory, contents unspecified, valid until the next
    // call or the end of the scratch; null when it cannot be had.
    uint8_t* reserve(std::size_t bytes) noexcept {
        if (bytes <= capacity_) return data_;
        // Grows by half again at least, so a caller whose reads grow step by
        // step reallocates only a few times.
        std::size_t wanted = bytes > capacity_ + capacity_ / 2 ? bytes : capacity_ + capacity_ / 2;
        wanted = (wanted + kPageBytes - 1) / kPageBytes * kPageBytes;
        release();
#if !defined(_WIN32)  // Windows gives large pages only to privileged processes: malloc there
        if (wanted >= kHugePageBytes) {
            // A large scratch on 2 MiB boundaries with transparent huge pages
            // asked for: it is faulted in 512 times less often.
            mappedBytes_ = wanted + kHugePageBytes;
            void* mapped = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                mappedBytes_ = 0;
                return nullptr;
            }
            mapping_ = static_cast<uint8_t*>(mapped);
            const auto address = reinterpret_cast<uintptr_t>(mapping_);
            data_ = mapping_ + (((address + kHugePageBytes - 1) & ~(kHugePageBytes - 1)) - address);
#ifdef MADV_HUGEPAGE
            madvise(data_, wanted, MADV_HUGEPAGE);  // advice only: a refusal costs speed, not correctness
#endif
        } else
#endif
        {
            data_ = static_cast<uint8_t*>(std::malloc(wanted));
            if (data_ == nullptr) return nullptr;
        }
        capacity_ = wanted;
        return data_;
    }

private:
    static constexpr std::size_t kPageBytes = 4096;
    static constexpr uintptr_t kHugePageBytes = 2u << 20;

    void release() noexcept {
#if !defined(_WIN32)
        if (mapping_ != nullptr)
            munmap(mapping_, mappedBytes_);
        else
#endif
            std::free(data_);
        mapping_ = nullptr;
        mappedBytes_ = 0;
        data_ = nullptr;
        capacity_ = 0;
    }

    uint8_t* mapping_ = nullptr;  // the whole mapping of a large scratch
    std::size_t mappedBytes_ = 0;
    uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace ostrel
