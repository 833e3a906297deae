/*
 * Computes a channel's spectrum through the measurement library and renders it as JSON.
 * computeSpectrum() fills the bins first, because the peaks and the sine's figures are both
 * derived from them and from the result struct. spectrumJson() then reads only the filled
 * ChannelSpectrum, including the name and unit that its caller has to set.
 */
#include "tools/wfmtool/channel_spectrum.h"

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/json_number.h"

namespace ostrel::wfmtool {

using json = nlohmann::ordered_json;

int32_t taperOf(const std::string& name) {
    for (const auto& [text, taper] : kTapers)
        if (name == text) return taper;
    return -1;
}

const char* taperName(int32_t taper) {
    for (const auto& [text, known] : kTapers)
        if (taper == known) return text;
    return "unknown";
}

std::string binUnit(const ChannelSpectrum& spectrum, const std::string& unitSymbol) {
    // A channel without a known unit symbol gets "unit²", or "unit²/Hz" for a density.
    const std::string squared = (unitSymbol.empty() ? std::string("unit") : unitSymbol) + "\u00b2";
    return spectrum.result.scaling == WFM_SPECTRUM_DENSITY ? squared + "/Hz" : squared;
}

int32_t computeSpectrum(const WfmLoaderApi* api, WfmChannel* channel, const WfmSpectrumOptions& options, int32_t peaks,
                        int32_t harmonics, ChannelSpectrum& s) {
    // One bin for each frequency from zero up to half the sample rate: a segment of 1024 samples
    // gives 513 bins.
    s.bins.assign(static_cast<std::size_t>(options.segment / 2 + 1), 0.0);
    // Results of an earlier call are cleared first, so a failure below does not leave old peaks
    // beside the new status.
    s.peaks.clear();
    s.sine = WfmSpectrumSine{};
    s.result = WfmSpectrumResult{};
    s.result.size = sizeof s.result;
    const int32_t status =
        wfmSpectrumChannel(api, channel, &options, &s.result, s.bins.data(), static_cast<int64_t>(s.bins.size()));
    // On this return segment and overlap keep their earlier values, and bins keeps its new size.
    if (status != WFM_MEASURE_OK) return status;
    s.segment = options.segment;
    // A negative overlap stands for half a segment: 1024 samples give 512.
    s.overlap = options.overlap >= 0 ? options.overlap : options.segment / 2;
    // Sized for the most peaks asked for, so the library can write in place, then cut to the
    // number found.
    s.peaks.resize(static_cast<std::size_t>(peaks));
    int32_t found = 0;
    wfmSpectrumPeaks(&s.result, s.bins.data(), peaks, s.peaks.data(), &found);
    s.peaks.resize(static_cast<std::size_t>(found));
    s.sine.size = sizeof s.sine;
    wfmSpectrumSineFigures(&s.result, s.bins.data(), harmonics, &s.sine);
    return status;
}

namespace {
// Each figure carries its own status, so one can be absent with its reason while the others have
// values.
json valueJson(const WfmMeasureValue& v) {
    return v.status == WFM_MEASURE_OK ? json{{"value", jsonNumber(v.value)}}
                                      : json{{"absent", wfmMeasureStatusText(v.status)}};
}
}  // namespace

json spectrumJson(const ChannelSpectrum& s) {
    const WfmSpectrumResult& r = s.result;
    json c{{"name", s.name},
           {"unit", s.unit},
           {"first", r.first},
           {"count", r.count},
           {"segment", s.segment},
           {"overlap", s.overlap},
           {"segments", r.segments},
           {"window", taperName(r.taper)},
           {"scaling", r.scaling == WFM_SPECTRUM_DENSITY ? "density" : "power"},
           {"binUnit", binUnit(s, unitSymbol(s.unit))},
           {"sampleRate", jsonNumber(r.sampleRate)},
           {"binWidth", jsonNumber(r.binWidth)},
           {"noiseBandwidth", jsonNumber(r.noiseBandwidth)}};
    json peaks = json::array();
    for (const WfmSpectrumPeak& p : s.peaks)
        peaks.push_back({{"bin", p.bin},
                         {"frequency", jsonNumber(p.frequency)},
                         {"level", jsonNumber(p.level)},
                         {"power", jsonNumber(p.power)}});
    c["peaks"] = std::move(peaks);
    const WfmSpectrumSine& f = s.sine;
    // A status for the sine as a whole replaces all its figures with one reason.
    if (f.status != WFM_MEASURE_OK) {
        c["sine"] = {{"absent", wfmMeasureStatusText(f.status)}};
    } else {
        c["sine"] = {{"frequency", valueJson(f.frequency)},
                     {"power", valueJson(f.power)},
                     {"harmonics", f.harmonics},
                     {"thd", valueJson(f.thd)},
                     {"snr", valueJson(f.snr)},
                     {"sinad", valueJson(f.sinad)},
                     {"sfdr", valueJson(f.sfdr)},
                     {"enob", valueJson(f.enob)},
                     {"noise", valueJson(f.noise)}};
    }
    json bins = json::array();
    for (const double b : s.bins) bins.push_back(jsonNumber(b));
    c["bins"] = std::move(bins);
    return c;
}

}  // namespace ostrel::wfmtool
