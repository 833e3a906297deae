// Count, mean, extremes and population standard deviation of a series of
// per-edge or per-cycle values, by Welford's update (no sum of squares to
// cancel).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

class RunningStats {
public:
    void add(double x) noexcept {
        ++count_;
        const double delta = x - mean_;
        mean_ += delta / static_cast<double>(count_);
        m2_ += delta * (x - mean_);
        min_ = count_ == 1 ? x : std::min(min_, x);
        max_ = count_ == 1 ? x : std::max(max_, x);
    }
    int64_t count() const noexcept { return count_; }
    double mean() const noexcept { return mean_; }

    // The stats, or the reason given when there is no value.
    WfmMeasureStats report(int32_t reasonWhenEmpty) const noexcept {
        WfmMeasureStats s{};
        s.count = count_;
        if (count_ == 0) {
            s.status = reasonWhenEmpty;
            return s;
        }
        s.status = WFM_MEASURE_OK;
        s.mean = mean_;
        s.min = min_;
        s.max = max_;
        s.stddev = std::sqrt(std::max(0.0, m2_ / static_cast<double>(count_)));
        return s;
    }

private:
    int64_t count_ = 0;
    double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

}  // namespace ostrel::measure
