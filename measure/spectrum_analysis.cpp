#include "measure/spectrum_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "measure/spectral_taper.h"

namespace ostrel::measure {

namespace {

// The bins one tone spreads over, and how bins add up to a power.
struct Lobes {
    const WfmSpectrumResult& spectrum;
    const double* bins;
    int64_t halfWidth;

    int64_t count() const { return spectrum.bins; }
    // Bins are densities (unit^2/Hz) or powers spread over the taper's noise bandwidth.
    double powerOf(double binSum) const {
        return spectrum.scaling == WFM_SPECTRUM_DENSITY ? binSum * spectrum.binWidth : binSum / spectrum.noiseBandwidth;
    }
    int64_t lo(int64_t k) const { return std::max<int64_t>(0, k - halfWidth); }
    int64_t hi(int64_t k) const { return std::min<int64_t>(count() - 1, k + halfWidth); }
    double lobePower(int64_t k) const {
        double sum = 0;
        for (int64_t i = lo(k); i <= hi(k); ++i) sum += bins[i];
        return powerOf(sum);
    }
    // Between the bins: the centroid of the power over the main lobe, within
    // 1e-4 bin of the tone for the tapered windows (a parabola through three
    // bins is off by 0.02 bin under Hann and 0.14 under the flat top).
    double frequency(int64_t k) const {
        double sum = 0, moment = 0;
        for (int64_t i = lo(k); i <= hi(k); ++i) {
            sum += bins[i];
            moment += static_cast<double>(i) * bins[i];
        }
        return (sum > 0 ? moment / sum : static_cast<double>(k)) * spectrum.binWidth;
    }
    // The largest bin of [from, to], or -1 for none.
    int64_t largest(int64_t from, int64_t to, const std::vector<bool>& taken) const {
        int64_t best = -1;
        for (int64_t i = std::max<int64_t>(from, 0); i <= std::min(to, count() - 1); ++i)
            if (!taken[static_cast<std::size_t>(i)] && (best < 0 || bins[i] > bins[best])) best = i;
        return best;
    }
    void take(int64_t k, std::vector<bool>& taken) const {
        for (int64_t i = lo(k); i <= hi(k); ++i) taken[static_cast<std::size_t>(i)] = true;
    }
};

int64_t mainLobeOf(int32_t taper) {
    Taper t;
    return makeTaper(taper, 1, t) ? t.mainLobe : 1;
}

// A ratio of 0 or infinity is exact (no harmonic, no noise) and reads -inf or inf dB.
WfmMeasureValue decibels(double ratio) {
    if (std::isnan(ratio)) return {WFM_MEASURE_NO_SCALE, 0};
    return {WFM_MEASURE_OK, 10 * std::log10(ratio)};
}

}  // namespace

int32_t findPeaks(const WfmSpectrumResult& spectrum, const double* bins, int32_t capacity, WfmSpectrumPeak* peaks,
                  int32_t& found) {
    const Lobes lobes{spectrum, bins, mainLobeOf(spectrum.taper)};
    std::vector<int64_t> maxima;
    for (int64_t k = 1; k + 1 < lobes.count(); ++k)
        if (bins[k] > bins[k - 1] && bins[k] >= bins[k + 1]) maxima.push_back(k);
    if (lobes.count() >= 2 && bins[lobes.count() - 1] > bins[lobes.count() - 2]) maxima.push_back(lobes.count() - 1);
    std::stable_sort(maxima.begin(), maxima.end(), [&](int64_t a, int64_t b) { return bins[a] > bins[b]; });
    std::vector<int64_t> kept;
    for (const int64_t k : maxima) {
        if (static_cast<int32_t>(kept.size()) >= capacity) break;
        const bool inLobe =
            std::any_of(kept.begin(), kept.end(), [&](int64_t p) { return std::llabs(p - k) <= lobes.halfWidth; });
        if (!inLobe) kept.push_back(k);
    }
    found = static_cast<int32_t>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        peaks[i] = {kept[i], lobes.frequency(kept[i]), bins[kept[i]], lobes.lobePower(kept[i])};
    return WFM_MEASURE_OK;
}

void sineFigures(const WfmSpectrumResult& spectrum, const double* bins, int32_t harmonics, WfmSpectrumSine& sine) {
    const Lobes lobes{spectrum, bins, mainLobeOf(spectrum.taper)};
    const int64_t n = lobes.count();
    std::vector<bool> taken(static_cast<std::size_t>(n), false);
    // The bins about DC hold the offset and its leakage, never the tone.
    for (int64_t i = 0; i <= std::min(lobes.halfWidth, n - 1); ++i) taken[static_cast<std::size_t>(i)] = true;
    const int64_t fundamental = lobes.largest(0, n - 1, taken);
    if (fundamental < 0 || !(bins[fundamental] > 0)) {
        sine.status = WFM_MEASURE_SINGLE_LEVEL;
        return;
    }
    const double f0 = lobes.frequency(fundamental);
    const double p0 = lobes.lobePower(fundamental);
    lobes.take(fundamental, taken);
    const double rate = spectrum.sampleRate;
    double harmonicPower = 0, largestSpur = 0;
    int32_t counted = 0;
    for (int32_t h = 2; h < harmonics + 2; ++h) {
        // The harmonic's frequency folded into 0 .. rate/2.
        double f = std::fmod(h * f0, rate);
        if (f > rate / 2) f = rate - f;
        const auto centre = static_cast<int64_t>(std::llround(f / spectrum.binWidth));
        const int64_t k = lobes.largest(centre - 1, centre + 1, taken);
        ++counted;
        if (k < 0) continue;  // folded onto the fundamental, DC or a harmonic counted before
        const double p = lobes.lobePower(k);
        harmonicPower += p;
        largestSpur = std::max(largestSpur, p);
        lobes.take(k, taken);
    }
    double noiseSum = 0;
    int64_t noiseBins = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (taken[static_cast<std::size_t>(i)]) continue;
        noiseSum += bins[i];
        ++noiseBins;
    }
    // The largest other tone, for the spurious-free range: a peak among the
    // bins no tone took (the skirt of the fundamental falls away from it and
    // is no peak), summed over the bins of its lobe that are free.
    int64_t spur = -1;
    for (int64_t i = 1; i + 1 < n; ++i)
        if (!taken[static_cast<std::size_t>(i)] && bins[i] >= bins[i - 1] && bins[i] >= bins[i + 1] &&
            (spur < 0 || bins[i] > bins[spur]))
            spur = i;
    if (spur >= 0) {
        double sum = 0;
        for (int64_t i = lobes.lo(spur); i <= lobes.hi(spur); ++i)
            if (!taken[static_cast<std::size_t>(i)]) sum += bins[i];
        largestSpur = std::max(largestSpur, lobes.powerOf(sum));
    }
    const double noise =
        noiseBins > 0 ? lobes.powerOf(noiseSum / static_cast<double>(noiseBins) * static_cast<double>(n)) : 0;

    sine.status = WFM_MEASURE_OK;
    sine.frequency = {WFM_MEASURE_OK, f0};
    sine.power = {WFM_MEASURE_OK, p0};
    sine.harmonics = counted;
    sine.thd = decibels(harmonicPower / p0);
    sine.snr = decibels(p0 / noise);
    sine.sinad = decibels(p0 / (noise + harmonicPower));
    sine.sfdr = decibels(p0 / largestSpur);
    sine.enob = sine.sinad.status == WFM_MEASURE_OK ? WfmMeasureValue{WFM_MEASURE_OK, (sine.sinad.value - 1.76) / 6.02}
                                                    : sine.sinad;
    sine.noise = {noiseBins > 0 ? WFM_MEASURE_OK : WFM_MEASURE_NO_SAMPLES, noise};
}

}  // namespace ostrel::measure
