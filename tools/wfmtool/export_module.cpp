#include "tools/wfmtool/export_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace wfmtool {

namespace ef = ostrel::export_formats;

namespace {

std::vector<std::string> moduleFolders() {
    std::string exe(4096, '\0');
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

LoadedWriters::LoadedWriters() {
    for (const std::string& folder : moduleFolders()) {
        const std::string path = folder + "/" + ef::kWriterModuleFile;
        if (!std::filesystem::exists(path)) continue;
        open(path);
        return;
    }
    throw std::runtime_error(std::string("cannot find the export writers (") + ef::kWriterModuleFile +
                             ") beside wfmtool's libraries");
}

LoadedWriters::LoadedWriters(const std::string& path) { open(path); }

LoadedWriters::~LoadedWriters() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void LoadedWriters::open(const std::string& path) {
    path_ = path;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load the export writers: " + std::string(reason ? reason : path));
    }
}

const ef::ModuleWriter& LoadedWriters::writer(const char* symbol) const {
    const auto entry = reinterpret_cast<ef::ModuleWriterEntry>(::dlsym(handle_, symbol));
    const ef::ModuleWriter* found = entry != nullptr ? entry() : nullptr;
    if (found == nullptr || found->version != ef::kWriterModuleVersion)
        throw std::runtime_error(path_ + " is not the export writers of this wfmtool (no " + symbol + ")");
    return *found;
}

}  // namespace wfmtool
