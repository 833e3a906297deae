// Tool modules on Windows: LoadLibraryExW with the module's own folder
// searched for the DLLs it imports, the folders found from the program's path.
// The Windows build has no module of its own today (the export writers' and
// decoders' libraries have no Windows build), so export and decode refuse
// those first; this keeps the seam whole for one that comes.
#include "tools/wfmtool/tool_module.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/wide_path.h"

namespace ostrel::wfmtool {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> moduleFolders() {
    std::wstring exe(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(n);
    const std::string own = n > 0 && n < 32768 ? fs::path(exe).parent_path().u8string() : std::string(".");
    return {
#ifdef OSTREL_WFM_LIBDIR_FROM_BINDIR
        own + "/" + OSTREL_WFM_LIBDIR_FROM_BINDIR,
#endif
        own + "/../lib", own};
}

}  // namespace

ToolModule::ToolModule(const std::string& file, const std::string& what) : what_(what) {
    for (const std::string& folder : moduleFolders()) {
        const std::string path = folder + "/" + file;
        std::error_code error;
        if (!fs::exists(fs::u8path(path), error)) continue;
        open(path);
        return;
    }
    throw std::runtime_error("cannot find " + what + " (" + file + ") beside wfmtool's libraries");
}

ToolModule::ToolModule(const AtPath& at, const std::string& what) : what_(what) { open(at.path); }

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

// Never unloaded, as on POSIX systems (RTLD_NODELETE): the libraries it pulls
// in keep state to the end of the process.
ToolModule::~ToolModule() = default;

}  // namespace ostrel::wfmtool
