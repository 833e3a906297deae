/*
 * Finds one of the program's shared modules, loads it and looks up functions in it. Both
 * constructors go through open, which either fills handle_ or throws, so symbol and the destructor
 * of a finished object work on a loaded module.
 */
#include "tools/wfmtool/tool_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace ostrel::wfmtool {

namespace {

// The folders a module may stand in: the install's library folder beside
// bin, the build's, the program's own.
std::vector<std::string> moduleFolders() {
    std::string exe(4096, '\0');
    // readlink adds no terminating null, so its count cuts the buffer; on failure the current
    // folder stands in.
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    const std::string own = n > 0 ? std::filesystem::path(exe.substr(0, static_cast<std::size_t>(n))).parent_path().string()
                                  : std::string(".");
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
        // The first folder that has the file decides: when loading it fails, open throws and later
        // folders are not tried.
        if (!std::filesystem::exists(path)) continue;
        open(path);
        return;
    }
    throw std::runtime_error("cannot find " + what + " (" + file + ") beside wfmtool's libraries");
}

ToolModule::ToolModule(const AtPath& at, const std::string& what) : what_(what) { open(at.path); }

void ToolModule::open(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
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
