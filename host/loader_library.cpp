/*
 * Loads one family's loader library, fills its table of functions, and works out the default
 * folder to look in. A LoaderLibrary is handed out only with its whole table resolved, so callers
 * may use any entry without a null test. The table points into the shared library, which the same
 * object owns, so no entry may be called after that object is gone.
 */
#include "host/loader_library.h"

#include <cstdlib>

#include "host/families.h"
#include "host/file_system.h"

namespace ostrel::host {

std::string loaderFileName(const std::string& family) { return sharedLibraryFileName(family + "WfmLoader"); }

std::unique_ptr<LoaderLibrary> LoaderLibrary::load(const std::string& path, const std::string& family,
                                                   std::string* error) {
    auto shared = SharedLibrary::open(path, error);
    if (!shared) return nullptr;
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<LoaderLibrary> library(new LoaderLibrary(std::move(shared), family));
    const SharedLibrary& lib = *library->library_;
    WfmLoaderApi& api = library->api_;
    // The chain stops at the first function that is missing, so the error names that one and later
    // lookups cannot overwrite it.
    const bool complete =
        lib.resolve(api.wfmOpen, "wfmOpen", error) && lib.resolve(api.wfmClose, "wfmClose", error) &&
        lib.resolve(api.wfmGetBm, "wfmGetBm", error) && lib.resolve(api.chOpen, "chOpen", error) &&
        lib.resolve(api.chClose, "chClose", error) && lib.resolve(api.chSeek, "chSeek", error) &&
        lib.resolve(api.chRead, "chRead", error) && lib.resolve(api.chGetLength, "chGetLength", error) &&
        lib.resolve(api.chGetDotSize, "chGetDotSize", error) && lib.resolve(api.chGetYUnit, "chGetYUnit", error) &&
        lib.resolve(api.chGetYOr, "chGetYOr", error) && lib.resolve(api.chGetYRef, "chGetYRef", error) &&
        lib.resolve(api.chGetYInc, "chGetYInc", error) && lib.resolve(api.chGetXRef, "chGetXRef", error) &&
        lib.resolve(api.chGetXUnit, "chGetXUnit", error) && lib.resolve(api.chGetXOr, "chGetXOr", error) &&
        lib.resolve(api.chGetXInc, "chGetXInc", error);
    // Dropping library here also closes the shared library just opened.
    if (!complete) return nullptr;
    return library;
}

void* LoaderLibrary::symbol(const char* name) const noexcept { return library_->symbol(name); }

std::string defaultLoaderDir() {
    // A relative value is never resolved against the working directory.
    if (const char* dir = std::getenv("OSTREL_WFM_LOADER_DIR"); dir != nullptr && isAbsolutePath(dir)) return dir;
    const std::string own = programDir();
    // One file stands for the whole folder: a candidate is chosen when it holds the loader of the
    // first family.
    const std::string probe = loaderFileName(familyNames().front());
    // Tried in order, so a lib folder beside the program's folder wins over the program's own.
    for (const std::string& candidate : {
#ifdef OSTREL_WFM_LIBDIR_FROM_BINDIR
             // The install's library folder (lib/<multiarch> on Debian), set by the install rules.
             own + "/" + OSTREL_WFM_LIBDIR_FROM_BINDIR,
#endif
             own + "/../lib", own}) {
        if (pathExists(candidate + "/" + probe)) return candidate;
    }
    // Nothing was found, yet a path is still returned, so the caller must be ready for a folder
    // without loaders.
    return own + "/../lib";
}

}  // namespace ostrel::host
