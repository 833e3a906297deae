// What a host needs to use the loaders at run time: load a loader library,
// resolve its seventeen functions; every family's loader of one folder.
#pragma once

#include <memory>
#include <string>

#include "host/shared_library.h"
#include "ostrel/wfm_host.h"

namespace ostrel::host {

// "libBelvoWfmLoader.so" for "Belvo".
std::string loaderFileName(const std::string& family);

// A loaded loader library; unloaded when destroyed.
class LoaderLibrary {
public:
    // Loads the library at path; nothing, with the reason in *error, when it
    // cannot be loaded or lacks one of the functions (the first one missing).
    static std::unique_ptr<LoaderLibrary> load(const std::string& path, const std::string& family,
                                               std::string* error = nullptr);
    LoaderLibrary(const LoaderLibrary&) = delete;
    LoaderLibrary& operator=(const LoaderLibrary&) = delete;

    const WfmLoaderApi& api() const noexcept { return api_; }
    const std::string& family() const noexcept { return family_; }
    // The address a symbol resolves to, for checks of the export table.
    void* symbol(const char* name) const noexcept;

private:
    LoaderLibrary(std::unique_ptr<SharedLibrary> library, std::string family) noexcept
        : library_(std::move(library)), family_(std::move(family)) {}
    std::unique_ptr<SharedLibrary> library_;
    std::string family_;
    WfmLoaderApi api_{};
};

// Where a host finds the loaders: $OSTREL_WFM_LOADER_DIR when set to an
// absolute folder, else the folder of the running program's libraries
// (../lib beside bin, or its own).
std::string defaultLoaderDir();

}  // namespace ostrel::host
