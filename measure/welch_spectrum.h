// Welch's averaged periodogram of a window of a channel: the window read in
// batches of whole segments, each batch transformed on a worker thread while
// the next is read, the batches' sums added in their order.
#pragma once

#include <cstdint>
#include <vector>

#include "measure/spectral_taper.h"
#include "measure/window.h"
#include "ostrel/wfm_host.h"

namespace ostrel::measure {

struct WelchPlan {
    int64_t segment = 0;   // samples per segment
    int64_t step = 0;      // samples from one segment's start to the next
    int64_t segments = 0;  // in the window
    bool detrend = true;   // each segment's mean removed
    int64_t origin = 0;    // the code of value 0
    const Taper* taper = nullptr;
};

// Adds up |X_k|^2, k = 0 .. segment/2, of every segment, in code units.
// workers: threads transforming besides the reading one (0: none).
// WFM_MEASURE_OK, READ_FAILED or NO_MEMORY.
int32_t sumPeriodograms(const WfmLoaderApi& api, WfmChannel* channel, const Window& window, const WelchPlan& plan,
                        int workers, std::vector<double>& sums);

}  // namespace ostrel::measure
