// The spectrum of a channel as wfmtool shows it: the bins from the
// measurement library with their peaks and a sine's figures of merit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/wfm_spectrum.h"

namespace ostrel::wfmtool {

struct ChannelSpectrum {
    std::string name;
    int32_t number = 0;
    int32_t unit = 0;
    int64_t segment = 0, overlap = 0;  // samples, as used
    WfmSpectrumResult result{};
    std::vector<double> bins;
    std::vector<WfmSpectrumPeak> peaks;
    WfmSpectrumSine sine{};
};

// "hann", "rectangular", "blackman-harris", "flat-top".
const char* taperName(int32_t taper);

// The unit of the bins: "V²/Hz" or "V²" for a channel in volts.
std::string binUnit(const ChannelSpectrum& spectrum, const std::string& unitSymbol);

}  // namespace ostrel::wfmtool
