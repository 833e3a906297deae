// Tool modules on Windows: LoadLibraryExW with the module's own folder
// searched for the DLLs it imports, the program's folder from its path. The
// Windows build has no module of its own today (the export writers' and the
// decoders' libraries have no Windows build), so export and decode refuse
// those first; this keeps the seam whole for one that comes.
#include "tools/wfmtool/tool_module.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "platform/wide_path.h"

namespace ostrel::wfmtool {

std::string ToolModule::programFolder() {
    std::wstring exe(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size()) return ".";
    exe.resize(n);
    return std::filesystem::path(exe).parent_path().u8string();
}

void ToolModule::open(const std::string& path) {
    const auto wide = platform::widePath(path.c_str());
    handle_ = wide ? ::LoadLibraryExW(wide.get(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load " + what_ + ": " + path + " (error " + std::to_string(::GetLastError()) +
                                 ")");
    path_ = path;
}

void* ToolModule::symbol(const char* name) const noexcept {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// Never unloaded, as RTLD_NODELETE keeps a module on POSIX systems: the
// libraries it pulls in keep state to the end of the process.
ToolModule::~ToolModule() = default;

}  // namespace ostrel::wfmtool
