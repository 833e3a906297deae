// wfmtool: shows what waveform files hold, through the loader libraries,
// loaded at run time as any host loads them.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/loader_library.h"

namespace {

using ostrel::host::LoaderSet;
using ostrel::host::WfmApi;

constexpr int kFirstSamples = 8;

void printChannel(const WfmApi& api, WfmChannel* ch, int n) {
    std::printf("  CH%d: %" PRId32 " samples, yInc %.9g, yOr %" PRId32 ", yRef %" PRId32 ", unit %" PRId32
                ", xInc %.9g s, xOr %.9g s\n",
                n + 1, api.chGetLength(ch), api.chGetYInc(ch), api.chGetYOr(ch), api.chGetYRef(ch),
                api.chGetYUnit(ch), api.chGetXInc(ch), api.chGetXOr(ch));
    uint8_t first[kFirstSamples];
    const int32_t got = api.chRead(ch, kFirstSamples, first);
    std::printf("       first samples:");
    for (int32_t i = 0; i < got; ++i) std::printf(" %u", first[i]);
    std::printf("\n");
}

int info(const LoaderSet& loaders, const std::vector<std::string>& paths) {
    int status = 0;
    for (const std::string& path : paths) {
        auto match = loaders.open(path);
        if (!match) {
            std::fprintf(stderr, "wfmtool: %s: not a file any loader accepts\n", path.c_str());
            status = 1;
            continue;
        }
        const WfmApi& api = match->loader->api();
        const uint32_t bitmap = api.wfmGetBm(match->file.get());
        std::printf("%s: %s, channel bitmap 0x%08" PRIX32 "\n", path.c_str(), match->loader->family().c_str(), bitmap);
        for (int n = 0; n < 32; ++n) {
            if (!(bitmap & (1u << n))) continue;
            WfmChannel* ch = api.chOpen(match->file.get(), n);
            if (ch == nullptr) continue;
            printChannel(api, ch, n);
            api.chClose(ch);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "info") != 0) {
        std::fprintf(stderr, "usage: wfmtool info FILE...\n");
        return 2;
    }
    std::vector<std::string> errors;
    const LoaderSet loaders = LoaderSet::loadFrom(ostrel::host::defaultLoaderDir(), &errors);
    for (const std::string& error : errors) std::fprintf(stderr, "wfmtool: %s\n", error.c_str());
    if (loaders.loaders().empty()) return 1;
    return info(loaders, std::vector<std::string>(argv + 2, argv + argc));
}
