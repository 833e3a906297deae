// Says which family a waveform file belongs to and what its channels hold, by
// loading every installed loader at run time and asking each in turn.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <ostrel/wfm.h>

namespace {

// Loads the four family loaders from one directory, offers the file to each in list order, and
// lets the first that accepts it print the channels. Each Loader owns its library, and its
// function pointers are valid only while that library stays loaded. Files and channels therefore
// have to be closed through the same Loader before it is destroyed.
struct CloseLibrary {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using Library = std::unique_ptr<void, CloseLibrary>;

// The functions this host uses, resolved from one loader.
struct Loader {
    std::string family;
    Library library;
    wfmOpen_fn open = nullptr;
    wfmClose_fn close = nullptr;
    wfmGetBm_fn bitmap = nullptr;
    chOpen_fn channelOpen = nullptr;
    chClose_fn channelClose = nullptr;
    chGetInt_fn length = nullptr;
    chGetDouble_fn xOr = nullptr;
    chGetDouble_fn xInc = nullptr;
};

// Fn is deduced from the slot, and the cast accepts any symbol, so the caller must pair each name
// with the matching function type.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    return slot != nullptr;
}

std::unique_ptr<Loader> load(const std::string& dir, const std::string& family) {
    const std::string path = dir + "/lib" + family + "WfmLoader.so";
    auto loader = std::make_unique<Loader>();
    loader->family = family;
    // RTLD_LOCAL keeps the libraries apart, since all of them export the same names. RTLD_NOW
    // makes an unresolved symbol fail here and not in a later call.
    loader->library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    void* lib = loader->library.get();
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    const bool complete = resolve(lib, "wfmOpen", loader->open) && resolve(lib, "wfmClose", loader->close) &&
                          resolve(lib, "wfmGetBm", loader->bitmap) && resolve(lib, "chOpen", loader->channelOpen) &&
                          resolve(lib, "chClose", loader->channelClose) &&
                          resolve(lib, "chGetLength", loader->length) && resolve(lib, "chGetXOr", loader->xOr) &&
                          resolve(lib, "chGetXInc", loader->xInc);
    // When a name is missing, the loader is destroyed on return, which also closes its library.
    return complete ? std::move(loader) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE [LOADER_DIR]\n", argv[0]);
        return 2;
    }
    const std::string dir = argc == 3 ? argv[2] : LOADER_DIR;
    std::vector<std::unique_ptr<Loader>> loaders;
    for (const char* family : {"Belvo", "Corvel", "Ulmar", "Tavik"}) {
        auto loader = load(dir, family);
        // One loader that fails to load ends the program before the file is tried.
        if (!loader) return 1;
        loaders.push_back(std::move(loader));
    }
    for (const auto& loader : loaders) {
        WfmFile* file = loader->open(argv[1]);
        if (file == nullptr) continue;
        std::printf("%s: %s\n", argv[1], loader->family.c_str());
        const uint32_t stored = loader->bitmap(file);
        for (int32_t n = 0; n < 32; ++n) {
            // A set bit does not guarantee a channel: chOpen may still return null, and that
            // number is skipped.
            WfmChannel* ch = (stored >> n & 1u) ? loader->channelOpen(file, n) : nullptr;
            if (ch == nullptr) continue;
            const int32_t length = loader->length(ch);
            // The last sample lies length - 1 steps after the first: 1000 samples 1e-6 s apart
            // from -0.0005 s end at 0.000499 s.
            std::printf("CH%d: %d samples from %.17g s to %.17g s\n", n + 1, length, loader->xOr(ch),
                        loader->xOr(ch) + (length - 1) * loader->xInc(ch));
            loader->channelClose(ch);
        }
        loader->close(file);
        return 0;
    }
    std::fprintf(stderr, "%s: not a waveform file of any family\n", argv[1]);
    return 1;
}
