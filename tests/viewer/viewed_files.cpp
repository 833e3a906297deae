#include "tests/viewer/viewed_files.h"

namespace ostrel::test {

ViewedFiles::ViewedFiles(const std::string& loaderDir) : host_(wfmHostCreate(loaderDir.c_str())) {}

ViewedFiles::~ViewedFiles() {
    for (Open& o : open_) {
        const WfmLoaderApi* api = wfmHostFileApi(o.file.get());
        for (WfmChannel* ch : o.channels) api->chClose(ch);
    }
}

bool ViewedFiles::add(const std::string& path) {
    WfmHostFile* opened = nullptr;
    WfmHostDiagnosis diagnosis{};
    diagnosis.size = sizeof diagnosis;
    if (!host_ || wfmHostOpen(host_.get(), path.c_str(), &opened, &diagnosis) != WFM_HOST_OK) return false;
    Open o{std::unique_ptr<WfmHostFile, FileDeleter>(opened), {}};
    const WfmLoaderApi* api = wfmHostFileApi(opened);
    WfmFile* handle = wfmHostFileHandle(opened);
    viewer::ViewedFile viewed;
    viewed.name = path;
    viewed.family = diagnosis.family;
    viewed.channelBitmap = api->wfmGetBm(handle);
    for (int32_t n = 0; n < 32; ++n) {
        if (!(viewed.channelBitmap >> n & 1u)) continue;
        WfmChannel* ch = api->chOpen(handle, n);
        if (ch == nullptr) continue;
        o.channels.push_back(ch);
        viewed.channels.push_back({n, api, ch});
    }
    open_.push_back(std::move(o));
    files_.push_back(std::move(viewed));
    return true;
}

}  // namespace ostrel::test
