/* A loader whose one channel has samples of 8 bytes each, which the seventeen
 * functions allow: it accepts any file that begins with "WIDE" and gives it
 * CH1 of 100 samples. The tool draws, exports and measures 1-byte samples
 * only, and says so for this one. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ostrel/wfm.h"

struct WfmFile {
    int unused;
};
struct WfmChannel {
    int32_t position;
};
static struct WfmFile theFile;
static struct WfmChannel theChannel;

WfmFile* wfmOpen(const char* path) {
    char magic[4] = {0};
    FILE* f = path ? fopen(path, "rb") : NULL;
    if (f == NULL) return NULL;
    const size_t got = fread(magic, 1, sizeof magic, f);
    fclose(f);
    return got == sizeof magic && memcmp(magic, "WIDE", 4) == 0 ? &theFile : NULL;
}
int32_t wfmClose(WfmFile* file) { return file ? 0 : -1; }
uint32_t wfmGetBm(WfmFile* file) { return file ? 1u : 0u; }
WfmChannel* chOpen(WfmFile* file, int32_t channel) { return file && channel == 0 ? &theChannel : NULL; }
int32_t chClose(WfmChannel* channel) { return channel ? 0 : -1; }
int32_t chSeek(WfmChannel* channel, int32_t offset, int32_t origin) {
    if (channel == NULL || origin != WFM_SEEK_FIRST || offset < 0 || offset >= 100) return -1;
    channel->position = offset;
    return 0;
}
int32_t chRead(WfmChannel* channel, int32_t count, void* buffer) {
    if (channel == NULL) return -1;
    const int32_t n = count < 100 - channel->position ? count : 100 - channel->position;
    if (n <= 0) return 0;
    memset(buffer, 0, (size_t)n * 8);
    return n * 8;
}
int32_t chGetLength(WfmChannel* channel) { return channel ? 100 : 0; }
int32_t chGetDotSize(WfmChannel* channel) { return channel ? 8 : 0; }
int32_t chGetYUnit(WfmChannel* channel) { return channel ? 0 : -1; }
int32_t chGetYOr(WfmChannel* channel) { return channel ? 0 : -1; }
int32_t chGetYRef(WfmChannel* channel) { return channel ? 0 : -1; }
double chGetYInc(WfmChannel* channel) { return channel ? 1.0 : -1.0; }
int32_t chGetXRef(WfmChannel* channel) { return channel ? 0 : -1; }
int32_t chGetXUnit(WfmChannel* channel) { return channel ? 0 : -1; }
double chGetXOr(WfmChannel* channel) { return channel ? 0.0 : -1.0; }
double chGetXInc(WfmChannel* channel) { return channel ? 1e-6 : -1.0; }
