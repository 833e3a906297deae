// The whole set of one channel's measurements over a window.
#pragma once

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

// Fills every field of result after size; returns result.status.
int32_t measureChannel(const WfmLoaderApi& api, WfmChannel* channel, const WfmMeasureOptions& options,
                       WfmMeasureResult& result);

}  // namespace ostrel::measure
