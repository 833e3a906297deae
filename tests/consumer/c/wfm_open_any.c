/* Opens a waveform file of any family with the host library, which tries the
 * installed loaders, and prints the family and each stored channel; when no
 * loader accepts the file, prints why and exits with 1 (3 when it is busy). */
#include <stdint.h>
#include <stdio.h>

#include <ostrel/wfm_host.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    WfmHost* host = wfmHostCreate(NULL); /* the loaders installed beside the host library */
    if (host == NULL) return 1;
    for (int32_t i = 0; i < wfmHostWarningCount(host); ++i) fprintf(stderr, "warning: %s\n", wfmHostWarning(host, i));
    WfmHostFile* file = NULL;
    WfmHostDiagnosis diagnosis = {.size = sizeof diagnosis}; /* the size first: what the caller knows of */
    int32_t status = wfmHostOpen(host, argv[1], &file, &diagnosis);
    if (status != WFM_HOST_OK) {
        fprintf(stderr, "%s: %s: %s\n", argv[1], wfmHostStatusText(status), diagnosis.reason);
        wfmHostDestroy(host);
        return status == WFM_HOST_BUSY ? 3 : 1;
    }
    /* The accepting loader's own handle and its seventeen functions. */
    const WfmLoaderApi* api = wfmHostFileApi(file);
    WfmFile* handle = wfmHostFileHandle(file);
    printf("%s: %s\n", argv[1], diagnosis.family);
    uint32_t stored = api->wfmGetBm(handle);
    for (int32_t n = 0; n < 32; ++n) {
        WfmChannel* ch = (stored >> n & 1u) ? api->chOpen(handle, n) : NULL;
        if (ch == NULL) continue;
        printf("CH%d: %d samples, %.17g units per level, %.17g s apart\n", (int)n + 1, (int)api->chGetLength(ch),
               api->chGetYInc(ch), api->chGetXInc(ch));
        api->chClose(ch);
    }
    wfmHostClose(file);
    wfmHostDestroy(host);
    return 0;
}
