// Tool modules on POSIX systems: dlopen, the program's folder from /proc/self/exe.
#include "tools/wfmtool/tool_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace ostrel::wfmtool {

// Finds the folder of the running program and loads one module by its path: open keeps the handle
// that symbol searches and the destructor gives back, and sets path_ only once loading has
// succeeded.
std::string ToolModule::programFolder() {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    return n > 0 ? std::filesystem::path(exe.substr(0, static_cast<std::size_t>(n))).parent_path().string()
                 : std::string(".");
}

void ToolModule::open(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        // dlerror forgets its message once read, so it is called a single time.
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load " + what_ + ": " + std::string(reason ? reason : path));
    }
    path_ = path;
}

void* ToolModule::symbol(const char* name) const noexcept { return ::dlsym(handle_, name); }

ToolModule::~ToolModule() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

}  // namespace ostrel::wfmtool
