// The file layer: one open waveform file, read only and unshared.
//
// Reads are positional underneath (pread; ReadFile at an offset on Windows),
// so no kernel file position can go stale; the object keeps the logical
// position the open pipeline works with. Lengths and offsets are 64-bit
// throughout. The calls that differ between the systems are in file_posix.cpp
// and file_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/sys_calls.h"
#include "core/verdict.h"

namespace ostrel {

enum class SeekOrigin : uint8_t { Start, Current, End };

// The kernel copies file bytes into memory several times more slowly when
// (destination address - file offset) mod 4096 lies between 1 and 31, as it does
// for a malloc'ed buffer and a page-aligned offset. A scratch block of
// kReadPlacementSlack extra bytes holds a place at which the bytes read from
// offset arrive at full speed; placeForRead gives it.
inline constexpr std::size_t kReadPlacementSlack = 4096;
uint8_t* placeForRead(uint8_t* block, uint64_t offset) noexcept;

class File {
public:
    explicit File(const SysCalls& sys = systemCalls()) noexcept : sys_(&sys) {}
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file for reading and takes an exclusive,
    // non-blocking lock on it (on Windows: opens it with share mode 0). Never
    // blocks, also not on a FIFO. Rule::None when open, else NullPath,
    // CannotOpen (missing, no access, or any other failure of the open),
    // NotRegular (a directory, FIFO, pipe, socket or device) or Held (another
    // open of the file holds it). On Windows the path is UTF-8, or bytes of
    // the ANSI code page where it is not valid UTF-8.
    Rule open(const char* path) noexcept;

    // The file's length in bytes; nothing on an error of the file layer.
    std::optional<uint64_t> length() const noexcept;

    // Moves the logical position; the position reached, or nothing when it
    // would lie before the start or past 2^63 or the length is unavailable.
    std::optional<uint64_t> seek(int64_t offset, SeekOrigin origin) noexcept;

    // Reads up to count bytes at the logical position and advances it by the
    // number delivered; fewer only at the end of the file. Nothing on an error.
    std::optional<std::size_t> read(void* buffer, std::size_t count) noexcept;

    // Reads up to count bytes at an absolute offset; the logical position is
    // left alone. Interrupted calls are retried, short reads continued. A
    // buffer the kernel would copy into slowly (see placeForRead) is filled
    // through a small staging block instead; the result is the same.
    std::optional<std::size_t> readAt(uint64_t offset, void* buffer, std::size_t count) const noexcept;

    // Releases the lock and the descriptor; later reads fail. Idempotent.
    void close() noexcept;

private:
    // One positional read of up to count bytes (interruptions retried): the
    // bytes delivered, 0 at the end of the file, nothing on an error.
    std::optional<std::size_t> readSome(uint64_t offset, void* into, std::size_t count) const noexcept;
    bool isOpen() const noexcept { return native_ != kClosed; }

    static constexpr intptr_t kClosed = -1;
    const SysCalls* sys_;
    intptr_t native_ = kClosed;  // the descriptor, or the Win32 HANDLE
    uint64_t position_ = 0;
};

}  // namespace ostrel
