/*
 * Forwards the file layer's calls to Win32, converting only the file size and the read offset.
 * Failures pass through as the API reports them, so lastError must be asked before another call
 * replaces the code.
 */
#include "core/sys_calls.h"

#include <windows.h>

#include <type_traits>

namespace ostrel {
namespace {

static_assert(std::is_same_v<DWORD, unsigned long> && std::is_same_v<HANDLE, void*> && std::is_same_v<BOOL, int>,
              "the Win32 seam spells DWORD, HANDLE and BOOL as unsigned long, void* and int");

void* win32CreateFile(const wchar_t* path, unsigned long access, unsigned long share, unsigned long disposition,
                      unsigned long flags) {
    return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}
unsigned long win32GetFileType(void* handle) { return ::GetFileType(handle); }
unsigned long win32GetFileAttributes(const wchar_t* path) { return ::GetFileAttributesW(path); }

int win32GetFileSize(void* handle, int64_t* size) {
    LARGE_INTEGER value{};
    // On failure *size keeps the caller's value.
    if (!::GetFileSizeEx(handle, &value)) return FALSE;
    *size = value.QuadPart;
    return TRUE;
}

int win32ReadAt(void* handle, void* buffer, unsigned long count, unsigned long* got, uint64_t offset) {
    OVERLAPPED at{};
    // The offset is split in halves: 0x180000000 gives Offset 0x80000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // File::open sets no FILE_FLAG_OVERLAPPED, so the read finishes before the return and the
    // OVERLAPPED can live on the stack.
    return ::ReadFile(handle, buffer, count, got, &at);
}

int win32CloseHandle(void* handle) { return ::CloseHandle(handle); }
unsigned long win32LastError() { return ::GetLastError(); }

constexpr SysCalls kWin32{win32CreateFile, win32GetFileType, win32GetFileAttributes, win32GetFileSize,
                          win32ReadAt,     win32CloseHandle, win32LastError};

}  // namespace

const SysCalls& systemCalls() noexcept { return kWin32; }

}  // namespace ostrel
