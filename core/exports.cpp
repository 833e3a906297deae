// The seventeen exported functions: test the handle for null, forward to the
// object, and let nothing escape across the C boundary.
#include "ostrel/wfm.h"

#include "core/channel.h"
#include "core/format_module.h"
#include "core/wfm_file.h"

namespace {

template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {  // std::bad_alloc is the only one; every failure becomes a result
        return failure;
    }
}

}  // namespace

extern "C" {

WfmFile* wfmOpen(const char* path) {
    return guarded<WfmFile*>(nullptr, [&] {
        ostrel::Verdict verdict;
        return ostrel::openWfmFile(path, verdict).release();
    });
}

int32_t wfmClose(WfmFile* file) {
    if (file == nullptr) return -1;
    delete file;
    return 0;
}

uint32_t wfmGetBm(WfmFile* file) { return file ? ostrel::format::channelBitmap(file->infoBlock) : 0; }

WfmChannel* chOpen(WfmFile* file, int32_t channel) {
    const uint32_t bitmap = wfmGetBm(file);
    if (((bitmap >> (static_cast<uint32_t>(channel) & 31u)) & 1u) == 0) return nullptr;
    return guarded<WfmChannel*>(nullptr, [&] { return ostrel::format::openChannel(*file, channel).release(); });
}

int32_t chClose(WfmChannel* channel) {
    if (channel == nullptr) return -1;
    delete channel;
    return 0;
}

int32_t chSeek(WfmChannel* channel, int32_t offset, int32_t origin) {
    return channel ? channel->seek(offset, origin) : -1;
}

int32_t chRead(WfmChannel* channel, int32_t count, void* buffer) {
    return channel ? channel->read(static_cast<uint8_t*>(buffer), count) : -1;
}

int32_t chGetLength(WfmChannel* channel) { return channel ? channel->length() : 0; }
int32_t chGetDotSize(WfmChannel* channel) { return channel ? channel->dotSize() : 0; }
int32_t chGetYUnit(WfmChannel* channel) { return channel ? channel->yUnit() : -1; }
int32_t chGetYOr(WfmChannel* channel) { return channel ? channel->yOrigin() : -1; }
int32_t chGetYRef(WfmChannel* channel) { return channel ? channel->yReference() : -1; }
double chGetYInc(WfmChannel* channel) { return channel ? channel->yIncrement() : -1.0; }

// The horizontal reference is sample 0 and the horizontal unit code 0: one
// function, exported under both names.
int32_t chGetXRef(WfmChannel* channel) { return channel ? 0 : -1; }
#if defined(_WIN32) && !defined(__clang__)
// mingw's g++ takes the target as nothrow and wants the alias to say so too;
// clang reads nothrow as a throw clause the header lacks.
int32_t chGetXUnit(WfmChannel* channel) __attribute__((alias("chGetXRef"), nothrow));
#else
int32_t chGetXUnit(WfmChannel* channel) __attribute__((alias("chGetXRef")));
#endif

double chGetXOr(WfmChannel* channel) { return channel ? channel->xOrigin() : -1.0; }
double chGetXInc(WfmChannel* channel) { return channel ? channel->xIncrement() : -1.0; }

}  // extern "C"
