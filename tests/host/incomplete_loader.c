/* A library with the first two of a loader's functions only, to show that
 * the host names the first one missing and skips the library. */
#include <stddef.h>

#include "ostrel/wfm.h"

WfmFile* wfmOpen(const char* path) {
    (void)path;
    return NULL;
}

int32_t wfmClose(WfmFile* file) {
    (void)file;
    return -1;
}
