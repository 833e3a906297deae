#include "tests/viewer/viewed_files.h"

namespace ostrel::test {
WfmLoaderApi loaderApi(const host::WfmApi& a) {
    return {a.wfmOpen,      a.wfmClose,   a.wfmGetBm,  a.chOpen,    a.chClose,    a.chSeek,
            a.chRead,       a.chGetLength, a.chGetDotSize, a.chGetYUnit, a.chGetYOr, a.chGetYRef,
            a.chGetYInc,    a.chGetXRef,  a.chGetXUnit, a.chGetXOr, a.chGetXInc};
}

ViewedFiles::~ViewedFiles() {
    for (Open& o : open_)
        for (WfmChannel* ch : o.channels) o.api->chClose(ch);
}

bool ViewedFiles::add(const std::string& path) {
    auto match = loaders_.open(path);
    if (!match) return false;
    Open o{std::move(match->file), std::make_unique<WfmLoaderApi>(loaderApi(match->loader->api())), {}};
    viewer::ViewedFile viewed;
    viewed.name = path;
    viewed.family = match->loader->family();
    viewed.channelBitmap = o.api->wfmGetBm(o.file.get());
    for (int32_t n = 0; n < 32; ++n) {
        if (!(viewed.channelBitmap >> n & 1u)) continue;
        WfmChannel* ch = o.api->chOpen(o.file.get(), n);
        if (ch == nullptr) continue;
        o.channels.push_back(ch);
        viewed.channels.push_back({n, o.api.get(), ch});
    }
    open_.push_back(std::move(o));
    files_.push_back(std::move(viewed));
    return true;
}

}  // namespace ostrel::test
