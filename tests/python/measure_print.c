/* Prints every measurement of every channel of a file, as the measurement
 * library gives it, doubles in hexadecimal so they compare bit for bit:
 * "CH1 name status value" per value, "CH1 name status count mean min max
 * stddev" per statistic, "CH1 name count" per count. With a second argument
 * "amplitude", amplitude-only; with "window START COUNT", that window. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ostrel/wfm_host.h"
#include "ostrel/wfm_measure.h"

/* The status is printed either way, but a failed value prints as 0.0, so whatever the struct holds
   for it cannot make two outputs differ. */
static void value(const char* channel, const char* name, WfmMeasureValue v) {
    printf("%s %s %d %a\n", channel, name, v.status, v.status == WFM_MEASURE_OK ? v.value : 0.0);
}

/* A failed statistic ends after its status, so its line has three fields and a good one eight; a
   reader must check the status first. */
static void stats(const char* channel, const char* name, WfmMeasureStats s) {
    if (s.status != WFM_MEASURE_OK) {
        printf("%s %s %d\n", channel, name, s.status);
        return;
    }
    printf("%s %s %d %lld %a %a %a %a\n", channel, name, s.status, (long long)s.count, s.mean, s.min, s.max, s.stddev);
}

/* Exits with 2 without a file argument and 1 when the open fails; failed measurements still exit
   with 0 and show in the printed statuses. */
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    WfmHost* host = wfmHostCreate(NULL);
    WfmHostFile* file = NULL;
    if (wfmHostOpen(host, argv[1], &file, NULL) != WFM_HOST_OK) return 1;
    const WfmLoaderApi* api = wfmHostFileApi(file);
    WfmFile* handle = wfmHostFileHandle(file);
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options);
    if (argc > 2 && strcmp(argv[2], "amplitude") == 0) options.what = WFM_MEASURE_AMPLITUDE_ONLY;
    if (argc > 4 && strcmp(argv[2], "window") == 0) {
        options.window = WFM_MEASURE_SAMPLES;
        options.start = atoll(argv[3]);
        options.count = atoll(argv[4]);
    }
    const uint32_t bitmap = api->wfmGetBm(handle);
    /* Bit n is printed as channel n + 1, so a bitmap of 0x5 gives CH1 and CH3. A set bit whose
       channel does not open is skipped without a line. */
    for (int32_t n = 0; n < 32; ++n) {
        if (((bitmap >> n) & 1u) == 0) continue;
        WfmChannel* channel = api->chOpen(handle, n);
        if (!channel) continue;
        char name[8];
        snprintf(name, sizeof name, "CH%d", (int)n + 1);
        WfmMeasureResult r;
        /* Clearing first makes a field that the call leaves alone print as zero, not as stack
           contents; the size has to be set after the clearing. */
        memset(&r, 0, sizeof r);
        r.size = sizeof r;
        wfmMeasureChannel(api, channel, &options, &r);
        printf("%s status %d %lld %lld\n", name, r.status, (long long)r.first, (long long)r.count);
/* #field turns the member's name into the printed label, so VALUE(top) prints r.top as "top" and
   renaming a member changes the output. */
#define VALUE(field) value(name, #field, r.field)
#define STATS(field) stats(name, #field, r.field)
        VALUE(maximum);
        VALUE(minimum);
        VALUE(peakToPeak);
        VALUE(top);
        VALUE(base);
        VALUE(amplitude);
        VALUE(mean);
        VALUE(rms);
        VALUE(acRms);
        VALUE(overshoot);
        VALUE(preshoot);
        VALUE(lowLevel);
        VALUE(midLevel);
        VALUE(highLevel);
        VALUE(cycleMean);
        VALUE(cycleRms);
        VALUE(firstRising);
        VALUE(firstFalling);
        STATS(period);
        STATS(frequency);
        STATS(positiveWidth);
        STATS(negativeWidth);
        STATS(dutyCycle);
        STATS(riseTime);
        STATS(fallTime);
        STATS(riseSlew);
        STATS(fallSlew);
        /* The three counts share one status, edgeCounts, and are printed even when it reports a
           failure. */
        printf("%s risingEdges %d %lld\n%s fallingEdges %d %lld\n%s pulses %d %lld\n", name, r.edgeCounts,
               (long long)r.risingEdges, name, r.edgeCounts, (long long)r.fallingEdges, name, r.edgeCounts,
               (long long)r.pulses);
        api->chClose(channel);
    }
    wfmHostClose(file);
    wfmHostDestroy(host);
    return 0;
}
