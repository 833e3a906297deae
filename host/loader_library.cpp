#include "host/loader_library.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = ::dlerror();
        return nullptr;
    }
    std::unique_ptr<LoaderLibrary> library(new LoaderLibrary(handle, family));
    bool complete = true;
    auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (slot == nullptr) {
            complete = false;
            if (error) *error = path + ": no function " + name;
        }
    };
    WfmApi& api = library->api_;
    resolve(api.wfmOpen, "wfmOpen");
    resolve(api.wfmClose, "wfmClose");
    resolve(api.wfmGetBm, "wfmGetBm");
    resolve(api.chOpen, "chOpen");
    resolve(api.chClose, "chClose");
    resolve(api.chSeek, "chSeek");
    resolve(api.chRead, "chRead");
    resolve(api.chGetLength, "chGetLength");
    resolve(api.chGetDotSize, "chGetDotSize");
    resolve(api.chGetYUnit, "chGetYUnit");
    resolve(api.chGetYOr, "chGetYOr");
    resolve(api.chGetYRef, "chGetYRef");
    resolve(api.chGetYInc, "chGetYInc");
    resolve(api.chGetXRef, "chGetXRef");
    resolve(api.chGetXUnit, "chGetXUnit");
    resolve(api.chGetXOr, "chGetXOr");
    resolve(api.chGetXInc, "chGetXInc");
    if (!complete) return nullptr;
    return library;
}

LoaderLibrary::~LoaderLibrary() { ::dlclose(handle_); }

void* LoaderLibrary::symbol(const char* name) const noexcept { return ::dlsym(handle_, name); }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        reset();
        api_ = other.api_;
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

void OpenFile::reset() noexcept {
    if (file_ != nullptr) api_->wfmClose(file_);
    file_ = nullptr;
}

LoaderSet LoaderSet::loadFrom(const std::string& dir, std::vector<std::string>* errors) {
    LoaderSet set;
    for (const std::string& family : familyNames()) {
        std::string error;
        auto library = LoaderLibrary::load(dir + "/" + loaderFileName(family), family, &error);
        if (library)
            set.loaders_.push_back(std::move(library));
        else if (errors)
            errors->push_back(error);
    }
    return set;
}

const LoaderLibrary* LoaderSet::find(const std::string& family) const noexcept {
    for (const auto& loader : loaders_)
        if (loader->family() == family) return loader.get();
    return nullptr;
}

std::optional<LoaderSet::Match> LoaderSet::open(const std::string& path) const {
    for (const auto& loader : loaders_) {
        if (WfmFile* file = loader->api().wfmOpen(path.c_str()))
            return Match{loader.get(), OpenFile(&loader->api(), file)};
    }
    return std::nullopt;
}

std::string defaultLoaderDir() {
    if (const char* dir = std::getenv("OSTREL_WFM_LOADER_DIR"); dir != nullptr && *dir != '\0') return dir;
    const std::string own = programDir();
    const std::string probe = loaderFileName(familyNames().front());
    for (const std::string& candidate : {own + "/../lib", own + "/../" + std::string("lib/ostrel-wfm"), own}) {
        if (exists(candidate + "/" + probe)) return candidate;
    }
    return own + "/../lib";
}

}  // namespace ostrel::host
