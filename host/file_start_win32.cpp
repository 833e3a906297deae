// The start of a file on Windows: one shared open (a loader's unshared open
// still wins against it; a file another open holds unshared is not read, and
// the check libraries word it), the length from GetFileSizeEx.
#include "host/file_start.h"

#include <windows.h>

#include <algorithm>

#include "platform/wide_path.h"

namespace ostrel::host {

bool readFileStart(const std::string& path, FileStart& start) {
    start.size = 0;
    const auto wide = platform::widePath(path.c_str());
    if (!wide) return false;
    HANDLE handle = ::CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    bool ok = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &length) != 0;
    // Up to the length it has now, as on POSIX systems.
    const auto wanted =
        ok ? static_cast<std::size_t>(std::min<LONGLONG>(length.QuadPart, static_cast<LONGLONG>(FileStart::kCapacity)))
           : 0;
    while (ok && start.size < wanted) {
        DWORD got = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start.size);
        if (!::ReadFile(handle, start.bytes + start.size, static_cast<DWORD>(wanted - start.size), &got, &at)) {
            ok = ::GetLastError() == ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0) break;
        start.size += got;
    }
    ::CloseHandle(handle);
    return ok;
}

}  // namespace ostrel::host
