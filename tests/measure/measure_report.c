/* The example of the measurement library in docs/measure.md; compiled as strict C99 by the tests. */
#include <stdio.h>

#include <ostrel/wfm_host.h>
#include <ostrel/wfm_measure.h>

void report(const WfmLoaderApi* api, WfmChannel* channel);
/* Prints the frequency and rise time of one channel, or why there is none. */
void report(const WfmLoaderApi* api, WfmChannel* channel) {
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options); /* whole capture, levels 10/50/90 % */
    options.lowPercent = 20;      /* rise and fall times 20-80 % */
    options.highPercent = 80;
    WfmMeasureResult r;
    r.size = sizeof r; /* the size first: the library fills no more */
    if (wfmMeasureChannel(api, channel, &options, &r) != WFM_MEASURE_OK) {
        printf("not measured: %s\n", wfmMeasureStatusText(r.status));
        return;
    }
    printf("top %g, base %g\n", r.top.value, r.base.value);
    if (r.frequency.status == WFM_MEASURE_OK)
        printf("frequency %g Hz over %lld periods (min %g, max %g, sd %g)\n", r.frequency.mean,
               (long long)r.frequency.count, r.frequency.min, r.frequency.max, r.frequency.stddev);
    else
        printf("frequency: %s\n", wfmMeasureStatusText(r.frequency.status)); /* e.g. "fewer than two cycles" */
    if (r.riseTime.status == WFM_MEASURE_OK) printf("rise time %g s\n", r.riseTime.mean);
}
