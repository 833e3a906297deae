/*
 * Implements SharedLibrary with dlopen, dlsym and dlclose.
 */
#include "host/shared_library.h"

#include <dlfcn.h>

namespace ostrel::host {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps the
    // loaders' identically named exports apart.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = ::dlerror();
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const noexcept { return ::dlsym(handle_, name); }

}  // namespace ostrel::host
