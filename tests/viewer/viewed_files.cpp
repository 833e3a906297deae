/*
 * Opens capture files through the host library and packs each as a viewer::ViewedFile.
 * ViewedFiles::add makes a first open without a channel list, which records the family, bitmap and
 * channel numbers it meets, and keeps that open capture beside a callback that repeats the open
 * with the recorded numbers. Both go through openCapture and hold a shared reference to the host,
 * so it outlives the files opened from it.
 */
#include "tests/viewer/viewed_files.h"

#include <algorithm>

namespace ostrel::test {
namespace {

// path opened through host, with the channels numbered; reason says why not.
// What the first open learns of a file.
struct FirstLook {
    std::vector<int32_t> numbers;
    std::string family;
    uint32_t bitmap = 0;
};

viewer::OpenAttempt openCapture(const std::shared_ptr<WfmHost>& host, const std::string& path,
                                const std::vector<int32_t>* numbers, FirstLook* look) {
    viewer::OpenAttempt attempt;
    WfmHostFile* opened = nullptr;
    WfmHostDiagnosis diagnosis{};
    diagnosis.size = sizeof diagnosis;
    const int32_t status = host ? wfmHostOpen(host.get(), path.c_str(), &opened, &diagnosis) : WFM_HOST_INVALID;
    if (status != WFM_HOST_OK) {
        attempt.busy = status == WFM_HOST_BUSY;
        attempt.reason = "not opened (" + std::to_string(status) + ")";
        return attempt;
    }
    attempt.stamp = viewer::CaptureStamp::of(path).value_or(viewer::CaptureStamp{});
    const WfmLoaderApi* api = wfmHostFileApi(opened);
    WfmFile* handle = wfmHostFileHandle(opened);
    if (look != nullptr) look->family = diagnosis.family, look->bitmap = api->wfmGetBm(handle);
    std::vector<WfmChannel*> channels;
    // Bits 0 to 31 of the bitmap are the channel numbers: 0x5 makes the first open try 0 and 2. A
    // channel that chOpen refuses enters neither list, so numbers[i] stays the number of
    // channels[i], which add relies on.
    for (int32_t n = 0; n < 32; ++n) {
        const bool wanted = numbers != nullptr ? std::find(numbers->begin(), numbers->end(), n) != numbers->end()
                                               : (api->wfmGetBm(handle) >> n & 1u) != 0;
        if (!wanted) continue;
        if (WfmChannel* ch = api->chOpen(handle, n)) {
            channels.push_back(ch);
            if (look != nullptr) look->numbers.push_back(n);
        }
    }
    attempt.capture =
        std::make_unique<viewer::OpenedCapture>(api, std::move(channels), [opened, host] { wfmHostClose(opened); });
    return attempt;
}

}  // namespace

ViewedFiles::ViewedFiles(const std::string& loaderDir)
    : host_(wfmHostCreate(loaderDir.c_str()), [](WfmHost* h) { wfmHostDestroy(h); }) {}

bool ViewedFiles::add(const std::string& path) {
    FirstLook look;
    viewer::OpenAttempt first = openCapture(host_, path, nullptr, &look);
    if (!first.capture) return false;
    viewer::ViewedFile viewed;
    viewed.name = path;
    viewed.family = look.family;
    viewed.channelBitmap = look.bitmap;
    for (std::size_t c = 0; c < look.numbers.size(); ++c) {
        const viewer::ChannelSource ch = first.capture->channel(c);
        viewed.channels.push_back(viewer::viewedChannel(*ch.api, ch.channel, look.numbers[c]));
    }
    viewed.stamp = first.stamp;
    viewed.firstOpen = std::move(first.capture);
    // The numbers are copied because look ends with this call; passing them makes later opens ask
    // for the same channels instead of reading the bitmap again.
    viewed.open = [host = host_, path, numbers = look.numbers] { return openCapture(host, path, &numbers, nullptr); };
    files_.push_back(std::move(viewed));
    return true;
}

}  // namespace ostrel::test
