// The SVG picture of spectra: level in dB over frequency, linear or
// logarithmic; each pixel column shows the largest bin that falls into it,
// so no peak is lost at any number of bins.
#pragma once

#include <string>
#include <vector>

#include "tools/wfmtool/channel_spectrum.h"

namespace ostrel::wfmtool {

std::string renderSpectrumSvg(const std::string& title, const std::vector<ChannelSpectrum>& spectra, bool logFrequency);

}  // namespace ostrel::wfmtool
