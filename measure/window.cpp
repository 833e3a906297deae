/*
 * Turns a window given as the whole channel, as samples or as seconds into a first sample and a
 * count that stay within the channel. Only seconds need a time base.
 */
#include "measure/window.h"

#include <cmath>

namespace ostrel::measure {

int32_t resolveWindow(const WfmMeasureOptions& options, int64_t length, double xOr, double xInc, Window& window) {
    switch (options.window) {
        case WFM_MEASURE_WHOLE: window = {0, length}; return WFM_MEASURE_OK;
        case WFM_MEASURE_SAMPLES:
            if (options.start < 0 || options.count < 0) return WFM_MEASURE_INVALID;
            // With a length of 10, a start of 8 and a count of 5 give 8 and 2; a start past the
            // end gives an empty window.
            window.first = std::min(options.start, length);
            window.count = std::min(options.count, length - window.first);
            return WFM_MEASURE_OK;
        case WFM_MEASURE_SECONDS: {
            if (!(std::isfinite(xInc) && xInc > 0) || !std::isfinite(xOr)) return WFM_MEASURE_NO_TIME_BASE;
            if (std::isnan(options.from) || std::isnan(options.to)) return WFM_MEASURE_INVALID;
            if (options.from > options.to) return WFM_MEASURE_BAD_WINDOW;
            // The first sample at or after from, the last at or before to.
            const double lo = std::ceil((options.from - xOr) / xInc);
            // With xOr 0 and xInc 0.5, 0.6 to 2.1 s gives samples 2 to 4. Infinite ends are
            // clamped below, before the casts.
            const double hi = std::floor((options.to - xOr) / xInc);
            const double first = std::max(lo, 0.0);
            const double last = std::min(hi, static_cast<double>(length) - 1);
            window.first = first > static_cast<double>(length) ? length : static_cast<int64_t>(first);
            window.count = last < first ? 0 : static_cast<int64_t>(last) - window.first + 1;
            return WFM_MEASURE_OK;
        }
        default: return WFM_MEASURE_INVALID;
    }
}

}  // namespace ostrel::measure
