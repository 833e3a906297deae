/* Spectra of a channel: a Welch-averaged power spectrum over a window of any
 * length, its largest peaks, and the figures of merit of a sine.
 *
 * Part of libOstrelWfmMeasure, with its habits: the channel is read through
 * its loader's seventeen functions (a WfmLoaderApi) in bounded pieces, so
 * the memory follows the segment length and the threads, never the window;
 * results go into structs and arrays the caller owns, whose structs carry
 * their size first; every value has a WfmMeasureStatus.
 *
 * The estimate is the one of scipy.signal.welch: the window is cut into
 * segments of `segment` samples, each starting `segment - overlap` samples
 * after the one before (a last segment that does not fit is left out); each
 * segment has its mean removed (unless detrend is 0), is multiplied by the
 * taper and transformed; the squared magnitudes are averaged over the
 * segments and scaled, one-sided: bins 0 .. segment/2, every bin but 0 and
 * (for an even segment) the last doubled. The sum over the segments runs in
 * a fixed order, so the result does not depend on the number of threads.
 */
#ifndef OSTREL_WFM_SPECTRUM_H
#define OSTREL_WFM_SPECTRUM_H

#include <stdint.h>

#include "ostrel/wfm_measure.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tapers, periodic as spectral analysis uses them (scipy's fftbins=True). */
#define WFM_SPECTRUM_RECTANGULAR 0
#define WFM_SPECTRUM_HANN 1
#define WFM_SPECTRUM_BLACKMAN_HARRIS 2 /* four terms, 92 dB side lobes */
#define WFM_SPECTRUM_FLAT_TOP 3        /* five terms: amplitudes exact to 0.01 dB between bins */

/* Scalings. */
#define WFM_SPECTRUM_DENSITY 0 /* power spectral density: unit^2 / Hz */
#define WFM_SPECTRUM_POWER 1   /* power spectrum: unit^2 per bin (a sine of amplitude A reads A^2/2) */

#define WFM_SPECTRUM_MAX_SEGMENT (1 << 24) /* samples */

typedef struct WfmSpectrumOptions {
    uint32_t size;        /* sizeof(WfmSpectrumOptions), set by wfmSpectrumDefaults */
    int32_t window;       /* WFM_MEASURE_WHOLE, _SAMPLES or _SECONDS, as WfmMeasureOptions */
    int64_t start, count; /* WFM_MEASURE_SAMPLES */
    double from, to;      /* WFM_MEASURE_SECONDS */
    int64_t segment;      /* samples per segment, 2 .. WFM_SPECTRUM_MAX_SEGMENT; 65536 */
    int64_t overlap;      /* samples two consecutive segments share, 0 .. segment - 1; -1 for segment / 2 */
    int32_t taper;        /* WFM_SPECTRUM_HANN, ...; Hann */
    int32_t scaling;      /* WFM_SPECTRUM_DENSITY or _POWER; density */
    int32_t detrend;      /* 1: each segment's mean removed (scipy's 'constant'); 0: none */
    int32_t threads;      /* threads transforming segments besides the reading one: 0 chooses (one per core),
                             1..64 that many; the results are the same whatever the number */
} WfmSpectrumOptions;

/* The whole window, 65536-sample segments overlapping by half, Hann, density, detrended. */
OSTREL_WFM_API void wfmSpectrumDefaults(WfmSpectrumOptions* options);

/* How the bins of one spectrum are to be read. */
typedef struct WfmSpectrumResult {
    uint32_t size;          /* set by the caller; on return the bytes filled */
    int32_t status;         /* WFM_MEASURE_OK, or why there is no spectrum */
    int64_t first, count;   /* the window, in samples */
    int64_t segments;       /* segments averaged */
    int64_t bins;           /* segment / 2 + 1; bin k is at k * binWidth hertz */
    double binWidth;        /* hertz: the sample rate / segment */
    double sampleRate;      /* hertz */
    double noiseBandwidth;  /* of the taper, in bins: segment * sum(w^2) / sum(w)^2 */
    int32_t taper, scaling; /* as asked */
} WfmSpectrumResult;

/* The spectrum of one channel. bins must hold binCapacity >= segment/2 + 1
 * doubles; it is written only when the status is WFM_MEASURE_OK. Statuses:
 * INVALID (arguments, a null function of the table, a segment or overlap out
 * of range), SAMPLE_SIZE (samples of more than one byte), NO_TIME_BASE (the
 * sample interval is not a positive finite number), NO_SCALE (the channel's
 * scale is not finite), WINDOW_TOO_SHORT (fewer samples than one segment),
 * READ_FAILED, NO_MEMORY. Returns result->status. */
OSTREL_WFM_API int32_t wfmSpectrumChannel(const WfmLoaderApi* api, WfmChannel* channel,
                                          const WfmSpectrumOptions* options, WfmSpectrumResult* result, double* bins,
                                          int64_t binCapacity);

/* A peak of a spectrum: a bin above its neighbours. */
typedef struct WfmSpectrumPeak {
    int64_t bin;      /* the largest bin of the peak */
    double frequency; /* hertz: the centroid of the power over its main lobe */
    double level;     /* the bin's value, in the spectrum's scaling */
    double power;     /* unit^2: the power of a tone at this peak, summed over its main lobe */
} WfmSpectrumPeak;

/* The largest peaks of a spectrum that wfmSpectrumChannel gave (bin 0 is
 * never a peak; a smaller peak within the main lobe of a larger one is part
 * of it), the largest first. Fills up to capacity peaks and sets *found to
 * their number. Returns WFM_MEASURE_OK or INVALID. */
OSTREL_WFM_API int32_t wfmSpectrumPeaks(const WfmSpectrumResult* spectrum, const double* bins, int32_t capacity,
                                        WfmSpectrumPeak* peaks, int32_t* found);

/* Figures of merit of a sine, as IEEE 1241 defines them: the fundamental is
 * the largest tone above the bins around DC, its harmonics 2 .. harmonics+1
 * are found at their frequencies folded into 0 .. rate/2, and the noise is
 * everything else, its mean per bin carried over the bins the tones take. */
typedef struct WfmSpectrumSine {
    uint32_t size;             /* set by the caller; on return the bytes filled */
    int32_t status;            /* WFM_MEASURE_OK, or why there are no figures */
    WfmMeasureValue frequency; /* of the fundamental, hertz */
    WfmMeasureValue power;     /* of the fundamental, unit^2 (its RMS squared) */
    int32_t harmonics;         /* harmonics counted in THD */
    WfmMeasureValue thd;       /* dB below the fundamental (negative): total harmonic distortion */
    WfmMeasureValue snr;       /* dB: fundamental over noise, harmonics left out */
    WfmMeasureValue sinad;     /* dB: fundamental over noise and harmonics */
    WfmMeasureValue sfdr;      /* dB: fundamental over the largest other tone */
    WfmMeasureValue enob;      /* bits: (SINAD - 1.76) / 6.02 */
    WfmMeasureValue noise;     /* unit^2 over 0 .. rate/2 */
} WfmSpectrumSine;

/* harmonics: how many (1..50; 0 for 5). Returns sine->status. */
OSTREL_WFM_API int32_t wfmSpectrumSineFigures(const WfmSpectrumResult* spectrum, const double* bins, int32_t harmonics,
                                              WfmSpectrumSine* sine);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_WFM_SPECTRUM_H */
