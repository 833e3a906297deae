#include "host/loader_library.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "host/families.h"

namespace ostrel::host {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string programDir() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    buffer.resize(static_cast<std::size_t>(n));
    const auto slash = buffer.rfind('/');
    return slash == std::string::npos ? "." : buffer.substr(0, slash);
}

}  // namespace

std::string loaderFileName(const std::string& family) { return "lib" + family + "WfmLoader.so"; }

std::unique_ptr<LoaderLibrary> LoaderLibrary::load(const std::string& path, const std::string& family,
                                                   std::string* error) {
    auto shared = SharedLibrary::open(path, error);
    if (!shared) return nullptr;
    std::unique_ptr<LoaderLibrary> library(new LoaderLibrary(std::move(shared), family));
    const SharedLibrary& lib = *library->library_;
    WfmLoaderApi& api = library->api_;
    const bool complete =
        lib.resolve(api.wfmOpen, "wfmOpen", error) &&
        lib.resolve(api.wfmClose, "wfmClose", error) &&
        lib.resolve(api.wfmGetBm, "wfmGetBm", error) &&
        lib.resolve(api.chOpen, "chOpen", error) &&
        lib.resolve(api.chClose, "chClose", error) &&
        lib.resolve(api.chSeek, "chSeek", error) &&
        lib.resolve(api.chRead, "chRead", error) &&
        lib.resolve(api.chGetLength, "chGetLength", error) &&
        lib.resolve(api.chGetDotSize, "chGetDotSize", error) &&
        lib.resolve(api.chGetYUnit, "chGetYUnit", error) &&
        lib.resolve(api.chGetYOr, "chGetYOr", error) &&
        lib.resolve(api.chGetYRef, "chGetYRef", error) &&
        lib.resolve(api.chGetYInc, "chGetYInc", error) &&
        lib.resolve(api.chGetXRef, "chGetXRef", error) &&
        lib.resolve(api.chGetXUnit, "chGetXUnit", error) &&
        lib.resolve(api.chGetXOr, "chGetXOr", error) &&
        lib.resolve(api.chGetXInc, "chGetXInc", error);
    if (!complete) return nullptr;
    return library;
}

void* LoaderLibrary::symbol(const char* name) const noexcept { return library_->symbol(name); }

std::string defaultLoaderDir() {
    // A relative value is never resolved against the working directory.
    if (const char* dir = std::getenv("OSTREL_WFM_LOADER_DIR"); dir != nullptr && *dir == '/') return dir;
    const std::string own = programDir();
    const std::string probe = loaderFileName(familyNames().front());
    for (const std::string& candidate : {
#ifdef OSTREL_WFM_LIBDIR_FROM_BINDIR
             // The install's library folder (lib/<multiarch> on Debian), set by the install rules.
             own + "/" + OSTREL_WFM_LIBDIR_FROM_BINDIR,
#endif
             own + "/../lib", own}) {
        if (exists(candidate + "/" + probe)) return candidate;
    }
    return own + "/../lib";
}

}  // namespace ostrel::host
