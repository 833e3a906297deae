// What a spectrum shows: its largest peaks and, for a sine, the figures of
// merit; computed from the bins alone.
#pragma once

#include <cstdint>

#include "ostrel/wfm_spectrum.h"

namespace ostrel::measure {

int32_t findPeaks(const WfmSpectrumResult& spectrum, const double* bins, int32_t capacity, WfmSpectrumPeak* peaks,
                  int32_t& found);

void sineFigures(const WfmSpectrumResult& spectrum, const double* bins, int32_t harmonics, WfmSpectrumSine& sine);

}  // namespace ostrel::measure
