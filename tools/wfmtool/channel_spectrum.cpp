#include "tools/wfmtool/channel_spectrum.h"

namespace ostrel::wfmtool {

const char* taperName(int32_t taper) {
    switch (taper) {
    case WFM_SPECTRUM_RECTANGULAR: return "rectangular";
    case WFM_SPECTRUM_HANN: return "hann";
    case WFM_SPECTRUM_BLACKMAN_HARRIS: return "blackman-harris";
    case WFM_SPECTRUM_FLAT_TOP: return "flat-top";
    default: return "unknown";
    }
}

std::string binUnit(const ChannelSpectrum& spectrum, const std::string& unitSymbol) {
    const std::string squared = (unitSymbol.empty() ? std::string("unit") : unitSymbol) + "\u00b2";
    return spectrum.result.scaling == WFM_SPECTRUM_DENSITY ? squared + "/Hz" : squared;
}

}  // namespace ostrel::wfmtool
