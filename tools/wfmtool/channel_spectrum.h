// The spectrum of a channel as wfmtool shows it: the bins from the
// measurement library with their peaks and a sine's figures of merit, and
// the one JSON form of it that spectrum --json and the viewer both give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// The tapers by the names the tool takes, in the order it lists them.
inline constexpr std::pair<const char*, int32_t> kTapers[] = {{"rectangular", WFM_SPECTRUM_RECTANGULAR},
                                                              {"hann", WFM_SPECTRUM_HANN},
                                                              {"blackman-harris", WFM_SPECTRUM_BLACKMAN_HARRIS},
                                                              {"flat-top", WFM_SPECTRUM_FLAT_TOP}};

// The taper of a name of kTapers; -1 for any other.
int32_t taperOf(const std::string& name);
// "hann", "rectangular", "blackman-harris", "flat-top".
const char* taperName(int32_t taper);

// The unit of the bins: "V²/Hz" or "V²" for a channel in volts.
std::string binUnit(const ChannelSpectrum& spectrum, const std::string& unitSymbol);

// The spectrum of a channel with the library's options into s (its name,
// number and unit are the caller's), then its largest peaks (up to peaks)
// and a sine's figures over harmonics; returns the library's status, and
// leaves the peaks and figures empty unless it is WFM_MEASURE_OK.
int32_t computeSpectrum(const WfmLoaderApi* api, WfmChannel* channel, const WfmSpectrumOptions& options, int32_t peaks,
                        int32_t harmonics, ChannelSpectrum& s);

// A computed spectrum as one JSON object: the window, the settings, the
// peaks, the sine's figures (or why they are absent) and every bin; numbers
// read back exactly, non-finite ones as the tool's strings.
nlohmann::ordered_json spectrumJson(const ChannelSpectrum& s);

}  // namespace ostrel::wfmtool
