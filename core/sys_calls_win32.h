// The Win32 calls of the file layer. Kept free of <windows.h>: a HANDLE is a
// void*, a DWORD an unsigned long, a BOOL an int (checked where they are made).
#pragma once

#include <cstdint>

namespace ostrel {

struct SysCalls {
    // CreateFileW(path, access, share, nullptr, disposition, flags, nullptr).
    void* (*createFile)(const wchar_t* path, unsigned long access, unsigned long share, unsigned long disposition,
                        unsigned long flags);
    unsigned long (*getFileType)(void* handle);
    unsigned long (*getFileAttributes)(const wchar_t* path);
    int (*getFileSize)(void* handle, int64_t* size);
    // ReadFile with an OVERLAPPED that carries the offset.
    int (*readAt)(void* handle, void* buffer, unsigned long count, unsigned long* got, uint64_t offset);
    int (*closeHandle)(void* handle);
    unsigned long (*lastError)();
};

// The operating system's own calls.
const SysCalls& systemCalls() noexcept;

}  // namespace ostrel
