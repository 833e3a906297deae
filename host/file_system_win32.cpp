/*
 * Answers the same questions with Win32 calls. Paths are widened by platform::widePath before each
 * call, and names and messages from the system return through utf8. Both firstBytesOf and
 * probeFile open files through openUnshared, so an open elsewhere makes them fail; probeFile reads
 * that failure as the sign that the file is held. Error codes become text in errorText.
 */
#include "host/file_system.h"

#include <windows.h>

#include "platform/wide_path.h"

namespace ostrel::host {
namespace {

// The first call only measures and the second fills: one UTF-16 unit for "é" becomes two bytes.
// With units given, no terminator is counted.
std::string utf8(const wchar_t* wide, int units) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, units, text.data(), bytes, nullptr, nullptr);
    return text;
}

// Windows accepts both separators, even mixed in one path, so the last of either kind ends the
// folder.
std::string folderOf(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "" : path.substr(0, separator);
}

std::string moduleFolder(HMODULE module) {
    std::wstring buffer(32768, L'\0');
    const DWORD units = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut and the buffer's full size returned, so that result is
    // refused too.
    if (units == 0 || units >= buffer.size()) return "";
    return folderOf(utf8(buffer.data(), static_cast<int>(units)));
}

// Opened as the loaders open a file (no sharing); INVALID_HANDLE_VALUE and
// the error when it cannot be.
HANDLE openUnshared(const std::string& path, DWORD& error) {
    const auto wide = platform::widePath(path.c_str());
    if (!wide) {
        // No system call has failed at this point, so the error is set by hand.
        error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    // Share mode 0 fails while another handle has the file open for reading or writing, and blocks
    // such opens by others until this handle is closed. Callers should close it soon.
    HANDLE handle = ::CreateFileW(wide.get(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return handle;
}

bool isDirectory(const std::string& path) {
    const auto wide = platform::widePath(path.c_str());
    const DWORD attributes = wide ? ::GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string errorText(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it must be released with LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, since no arguments are passed.
    const DWORD units =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = units > 0 ? utf8(text, static_cast<int>(units)) : "error " + std::to_string(code);
    ::LocalFree(text);
    // System messages end in a full stop and a line break. "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a one-line reason.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

bool isAbsolutePath(const std::string& path) {
    // "C:data" does not count, because it depends on the current folder of drive C.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    // Two leading separators are needed: "\data" still depends on the current drive.
    const bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

bool pathExists(const std::string& path) {
    const auto wide = platform::widePath(path.c_str());
    return wide && ::GetFileAttributesW(wide.get()) != INVALID_FILE_ATTRIBUTES;
}

std::string folderProblem(const std::string& path) {
    const auto wide = platform::widePath(path.c_str());
    if (!wide) return "not a name Windows can open";
    const DWORD attributes = ::GetFileAttributesW(wide.get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return errorText(::GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? std::string() : "not a folder";
}

std::string programDir() {
    const std::string dir = moduleFolder(nullptr);
    return dir.empty() ? "." : dir;
}

std::string moduleDirOf(const void* address) {
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
    // UNCHANGED_REFCOUNT takes no reference, so the handle must not be freed.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return "";
    return moduleFolder(module);
}

std::vector<uint8_t> firstBytesOf(const std::string& path, std::size_t count) {
    DWORD error = 0;
    HANDLE handle = openUnshared(path, error);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::vector<uint8_t> bytes(count);
    DWORD got = 0;
    // A zeroed OVERLAPPED asks for offset 0. The handle was opened without FILE_FLAG_OVERLAPPED,
    // so ReadFile still returns only when done.
    OVERLAPPED at{};
    // The type is tested first, so a pipe or console is never read.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, &at))
        got = 0;
    ::CloseHandle(handle);
    bytes.resize(got);
    return bytes;
}

FileProbe probeFile(const std::string& path) {
    FileProbe probe;
    DWORD error = 0;
    HANDLE handle = openUnshared(path, error);
    if (handle == INVALID_HANDLE_VALUE) {
        // These errors mean that another open stands in the way, so the file is there and is
        // reported as held, with no system error.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            probe.kind = FileProbe::Kind::Held;
        } else if (error == ERROR_ACCESS_DENIED && isDirectory(path)) {
            // CreateFileW without backup semantics refuses a folder with "access denied", so the
            // attributes tell a folder from a file that really is denied.
            probe.kind = FileProbe::Kind::NotRegular;
        } else {
            probe.systemError = static_cast<int>(error);
            probe.error = errorText(error);
        }
        return probe;
    }
    probe.kind = ::GetFileType(handle) == FILE_TYPE_DISK ? FileProbe::Kind::Free : FileProbe::Kind::NotRegular;
    ::CloseHandle(handle);
    return probe;
}

}  // namespace ostrel::host
