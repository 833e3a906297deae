// The file layer's calls on Windows: CreateFileW with share mode 0 (no other
// open of the file succeeds while it is held), GetFileSizeEx, ReadFile at an
// OVERLAPPED offset. The path is UTF-8, or ANSI bytes where it is not UTF-8.
#include "core/file.h"

#include <windows.h>

#include "platform/wide_path.h"

namespace ostrel {
namespace {

void* handleOf(intptr_t native) noexcept { return reinterpret_cast<void*>(native); }

// The rule a failed CreateFileW breaks. A directory cannot be opened as a
// file (access denied): it is told by its attributes, as on POSIX.
Rule openFailure(const SysCalls& sys, const wchar_t* path, unsigned long error) noexcept {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return Rule::Held;
        case ERROR_ACCESS_DENIED: {
            const unsigned long attributes = sys.getFileAttributes(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return Rule::NotRegular;
            return Rule::CannotOpen;
        }
        default: return Rule::CannotOpen;
    }
}

}  // namespace

Rule File::open(const char* path) noexcept {
    close();
    if (path == nullptr) return Rule::NullPath;
    const auto wide = platform::widePath(path);
    if (!wide) return Rule::CannotOpen;
    void* handle = sys_->createFile(wide.get(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return openFailure(*sys_, wide.get(), sys_->lastError());
    // Pipes, consoles and devices (CON, NUL, \\.\pipe\...) are not files on disk.
    if (sys_->getFileType(handle) != FILE_TYPE_DISK) {
        sys_->closeHandle(handle);
        return Rule::NotRegular;
    }
    native_ = reinterpret_cast<intptr_t>(handle);
    position_ = 0;
    return Rule::None;
}

std::optional<uint64_t> File::length() const noexcept {
    if (!isOpen()) return std::nullopt;
    int64_t size = 0;
    if (!sys_->getFileSize(handleOf(native_), &size) || size < 0) return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::optional<std::size_t> File::readSome(uint64_t offset, void* into, std::size_t count) const noexcept {
    unsigned long got = 0;
    if (sys_->readAt(handleOf(native_), into, static_cast<unsigned long>(count), &got, offset))
        return static_cast<std::size_t>(got);
    // A synchronous read at or past the end fails with ERROR_HANDLE_EOF.
    if (sys_->lastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
}

void File::close() noexcept {
    if (!isOpen()) return;
    // The handle is gone whatever CloseHandle reports; the share lock with it.
    sys_->closeHandle(handleOf(native_));
    native_ = kClosed;
}

}  // namespace ostrel
