/* The public header compiles as strict C99, as a C host includes it. */
#include <string.h>

#include <ostrel/wfm_measure.h>

int measureHeaderIsC99(void);
int measureHeaderIsC99(void) {
    WfmMeasureResult result;
    memset(&result, 0, sizeof result);
    result.size = sizeof result;
    return (int)result.size + WFM_MEASURE_PIECE + result.period.status;
}
