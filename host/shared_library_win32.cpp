// Shared libraries on Windows. A DLL named by its path is loaded with its own
// folder searched first for the DLLs it imports, so a loader finds the
// OstrelMisc.dll beside it, as $ORIGIN makes it on Linux.
#include "host/shared_library.h"

#include <windows.h>

#include "platform/wide_path.h"

namespace ostrel::host {
namespace {

std::string lastErrorText(const std::string& path) {
    const DWORD code = ::GetLastError();
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return path + ": " + message;
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string* error) {
    const auto wide = platform::widePath(path.c_str());
    // LOAD_WITH_ALTERED_SEARCH_PATH searches the DLL's own folder for its
    // imports when the path names a folder; a bare name is searched as usual.
    const bool hasFolder = path.find_first_of("/\\:") != std::string::npos;
    HMODULE handle =
        wide ? ::LoadLibraryExW(wide.get(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0) : nullptr;
    if (handle == nullptr) {
        if (error) *error = lastErrorText(path);
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const noexcept {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace ostrel::host
