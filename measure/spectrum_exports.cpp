// The spectrum's C functions: arguments checked, the estimate scaled, results
// copied into the caller's structs up to their size, every exception caught.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "measure/c_boundary.h"
#include "measure/spectral_taper.h"
#include "measure/spectrum_analysis.h"
#include "measure/welch_spectrum.h"
#include "measure/window.h"
#include "ostrel/wfm_spectrum.h"

namespace {

using namespace ostrel::measure;

constexpr int32_t kMaxThreads = 64;
// What the workers' batches and scratch may take together.
constexpr double kWorkerMemory = 512.0 * 1024 * 1024;

// An overlap of -1 stands for half a segment, rounded down: a segment of 5 gets 2. Keeping the
// overlap below the segment keeps the step between segments at 1 or more, and spectrum() divides
// by that step.
bool optionsValid(const WfmSpectrumOptions& o) {
    const int64_t overlap = o.overlap == -1 ? o.segment / 2 : o.overlap;
    return o.segment >= 2 && o.segment <= WFM_SPECTRUM_MAX_SEGMENT && overlap >= 0 && overlap < o.segment &&
           (o.scaling == WFM_SPECTRUM_DENSITY || o.scaling == WFM_SPECTRUM_POWER) &&
           (o.detrend == 0 || o.detrend == 1) && o.threads >= 0 && o.threads <= kMaxThreads;
}

int workersFor(const WfmSpectrumOptions& o) {
    int wanted = o.threads;
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    if (wanted == 0) wanted = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Two batches of about a mebisample (at least a segment) and their sums, and one transform's scratch.
    const double batch = std::max<double>(1 << 20, static_cast<double>(o.segment));
    // For a segment of 65536 this is 2 * (1048576 + 262144) + 1572864 bytes, 4 MiB, so the memory
    // allows 128 workers; for one of 1048576 it is 34 MiB and allows 15. The 4.0 stands for the
    // sums, half a segment of doubles.
    const double perWorker = 2 * (batch + 4.0 * static_cast<double>(o.segment)) + 24.0 * static_cast<double>(o.segment);
    return std::max(1, std::min(wanted, static_cast<int>(kWorkerMemory / perWorker)));
}

// Fills r as it goes, so a failure after the window was resolved still leaves first and count for
// the caller. bins is written only in the last loop, once the sums of all segments are in, so a
// returned error means it was not touched.
int32_t spectrum(const WfmLoaderApi& api, WfmChannel* channel, const WfmSpectrumOptions& o, WfmSpectrumResult& r,
                 double* bins) {
    if (api.chGetDotSize(channel) != 1) return WFM_MEASURE_SAMPLE_SIZE;
    const int64_t length = api.chGetLength(channel);
    const double xInc = api.chGetXInc(channel), xOr = api.chGetXOr(channel);
    WfmMeasureOptions range;
    wfmMeasureDefaults(&range);
    range.window = o.window;
    range.start = o.start;
    range.count = o.count;
    range.from = o.from;
    range.to = o.to;
    Window window;
    if (const int32_t s = resolveWindow(range, length, xOr, xInc, window); s != WFM_MEASURE_OK) return s;
    r.first = window.first;
    r.count = window.count;
    // A window given in samples needs no time base, but the rate and the bin width do, so xInc is
    // checked here for every kind of window.
    if (!(std::isfinite(xInc) && xInc > 0)) return WFM_MEASURE_NO_TIME_BASE;
    const double yInc = api.chGetYInc(channel);
    if (!std::isfinite(yInc)) return WFM_MEASURE_NO_SCALE;
    if (window.count < o.segment) return WFM_MEASURE_WINDOW_TOO_SHORT;

    Taper taper;
    if (!makeTaper(o.taper, o.segment, taper)) return WFM_MEASURE_INVALID;
    WelchPlan plan;
    plan.segment = o.segment;
    plan.step = o.segment - (o.overlap == -1 ? o.segment / 2 : o.overlap);
    // A window of 10 samples with segment 4 and step 2 has (10 - 2) / 2 = 4 segments; samples past
    // the last whole segment are left out. The length check above makes this at least 1, and the
    // averaging below divides by it.
    plan.segments = (window.count - (o.segment - plan.step)) / plan.step;
    plan.detrend = o.detrend == 1;
    plan.origin = int64_t{api.chGetYRef(channel)} + api.chGetYOr(channel);
    // The plan only points at the local taper, which outlives the call that uses it.
    plan.taper = &taper;
    std::vector<double> sums;
    if (const int32_t s = sumPeriodograms(api, channel, window, plan, workersFor(o), sums); s != WFM_MEASURE_OK)
        return s;

    const double rate = 1.0 / xInc;
    r.segments = plan.segments;
    r.bins = o.segment / 2 + 1;
    r.sampleRate = rate;
    r.binWidth = rate / static_cast<double>(o.segment);
    // In bins: equal weights give 1, a periodic Hann taper N * (3N/8) / (N/2)^2 = 1.5.
    r.noiseBandwidth = static_cast<double>(o.segment) * taper.sumSquares / (taper.sum * taper.sum);
    const double perSegment =
        (o.scaling == WFM_SPECTRUM_DENSITY ? 1.0 / (rate * taper.sumSquares) : 1.0 / (taper.sum * taper.sum)) /
        static_cast<double>(plan.segments);
    // One-sided: every bin but DC and, for an even segment, the Nyquist bin holds its mirror too.
    const int64_t lastDoubled = o.segment % 2 == 0 ? r.bins - 2 : r.bins - 1;
    // A segment of 4 has bins 0 to 2 and doubles bin 1; a segment of 5 also has bins 0 to 2 but
    // doubles 1 and 2. The sums are squares of codes, so yInc goes in twice.
    for (int64_t k = 0; k < r.bins; ++k) {
        const double folded = (k >= 1 && k <= lastDoubled) ? 2.0 : 1.0;
        bins[k] = sums[static_cast<std::size_t>(k)] * perSegment * folded * yInc * yInc;
    }
    return WFM_MEASURE_OK;
}

// The greater-than tests also turn away NaN; the analysis divides by both values.
bool spectrumUsable(const WfmSpectrumResult* s) {
    return s != nullptr && s->size >= sizeof(WfmSpectrumResult) && s->status == WFM_MEASURE_OK && s->bins >= 1 &&
           s->binWidth > 0 && s->noiseBandwidth > 0;
}

}  // namespace

extern "C" {

void wfmSpectrumDefaults(WfmSpectrumOptions* options) {
    if (options == nullptr) return;
    *options = WfmSpectrumOptions{};
    options->size = sizeof(WfmSpectrumOptions);
    options->window = WFM_MEASURE_WHOLE;
    options->segment = 65536;
    options->overlap = -1;
    options->taper = WFM_SPECTRUM_HANN;
    options->scaling = WFM_SPECTRUM_DENSITY;
    options->detrend = 1;
}

int32_t wfmSpectrumChannel(const WfmLoaderApi* api, WfmChannel* channel, const WfmSpectrumOptions* options,
                           WfmSpectrumResult* result, double* bins, int64_t binCapacity) {
    if (!holdsStatus(result)) return WFM_MEASURE_INVALID;
    WfmSpectrumResult full{};
    WfmSpectrumOptions o;
    wfmSpectrumDefaults(&o);
    // Options with a smaller size are not copied, since that would read past their end; o then
    // keeps the defaults and the call ends as INVALID.
    if (options != nullptr && options->size >= sizeof(WfmSpectrumOptions)) o = *options;
    full.taper = o.taper;
    full.scaling = o.scaling;
    if ((options != nullptr && options->size < sizeof(WfmSpectrumOptions)) || !apiUsable(api) || channel == nullptr ||
        !optionsValid(o) || bins == nullptr || binCapacity < o.segment / 2 + 1) {
        full.status = WFM_MEASURE_INVALID;
    } else {
        full.status = guarded([&] { return spectrum(*api, channel, o, full, bins); });
    }
    deliver(full, result);
    return full.status;
}

int32_t wfmSpectrumPeaks(const WfmSpectrumResult* spectrum, const double* bins, int32_t capacity,
                         WfmSpectrumPeak* peaks, int32_t* found) {
    // Cleared before the checks, so that a refused call leaves a count of 0 too.
    if (found != nullptr) *found = 0;
    // Null peaks pass with a capacity of 0, for which findPeaks keeps nothing and reports 0.
    if (!spectrumUsable(spectrum) || bins == nullptr || capacity < 0 || (capacity > 0 && peaks == nullptr) ||
        found == nullptr)
        return WFM_MEASURE_INVALID;
    return guarded([&] { return findPeaks(*spectrum, bins, capacity, peaks, *found); });
}

int32_t wfmSpectrumSineFigures(const WfmSpectrumResult* spectrum, const double* bins, int32_t harmonics,
                               WfmSpectrumSine* sine) {
    if (!holdsStatus(sine)) return WFM_MEASURE_INVALID;
    WfmSpectrumSine full{};
    // 0 picks 5, which sineFigures takes as the harmonics 2 to 6 of the tone.
    if (harmonics == 0) harmonics = 5;
    if (!spectrumUsable(spectrum) || bins == nullptr || harmonics < 1 || harmonics > 50) {
        full.status = WFM_MEASURE_INVALID;
    } else {
        full.status = guarded([&] {
            // The outcome comes back in full.status, SINGLE_LEVEL when there is no tone, so the
            // lambda returns it for the assignment outside.
            sineFigures(*spectrum, bins, harmonics, full);
            return full.status;
        });
    }
    deliver(full, sine);
    return full.status;
}

}  // extern "C"
