// Paths on Windows: the bytes a caller hands over as const char*, turned into
// the UTF-16 the wide Win32 calls take. Bytes that are valid UTF-8 are read as
// UTF-8; any other bytes in the ANSI code page, as the narrow Win32 calls read
// them, so UTF-8 callers and the hosts of the ANSI calls both find their files.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <memory>
#include <new>

namespace ostrel::platform {

// Null when path is null, or memory or the conversion fails.
inline std::unique_ptr<wchar_t[]> widePath(const char* path) noexcept {
    if (path == nullptr) return nullptr;
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int units = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
    if (units == 0) {
        codePage = CP_ACP;
        flags = 0;
        units = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
        if (units == 0) return nullptr;
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<size_t>(units)]);
    if (!wide || MultiByteToWideChar(codePage, flags, path, -1, wide.get(), units) != units) return nullptr;
    return wide;
}

}  // namespace ostrel::platform

#endif
