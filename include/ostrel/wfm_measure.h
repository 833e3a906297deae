/* The measurement library: the numbers a scope shows, for one channel.
 *
 * libOstrelWfmMeasure.so works on a channel through the seventeen functions
 * of its loader (a WfmLoaderApi, e.g. from wfmHostFileApi) and reads it in
 * pieces of at most WFM_MEASURE_PIECE samples, so its memory does not grow
 * with the capture. Two passes: the first builds the exact histogram of the
 * 256 codes (extremes, mean, RMS, the state levels); the time measurements
 * need those levels before any crossing can be placed, so they read the
 * window a second time. Amplitude-only measurements read it once.
 *
 * Every value carries a status: WFM_MEASURE_OK when it holds a number, else
 * the reason it does not apply (wfmMeasureStatusText words it); the number
 * is then 0 and means nothing. Values are measured as values: under a
 * negative scale the highest code is the minimum and a falling code a rising
 * edge; under a zero scale every sample has one value (a single level); under
 * a NaN or infinite scale no value is defined (WFM_MEASURE_NO_SCALE); a value
 * a double cannot hold is WFM_MEASURE_OUT_OF_RANGE. A number given is finite. Results are filled into structs the caller
 * owns, whose first field is their size: nothing is allocated for the
 * caller. No exception leaves the library; a channel is used by one thread
 * at a time, as its loader says.
 */
#ifndef OSTREL_WFM_MEASURE_H
#define OSTREL_WFM_MEASURE_H

#include <stdint.h>

#include "ostrel/wfm.h"
#include "ostrel/wfm_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WFM_MEASURE_PIECE (1 << 20) /* samples per read */

typedef enum WfmMeasureStatus {
    WFM_MEASURE_OK = 0,
    WFM_MEASURE_NOT_ASKED = 1,      /* a time measurement, with WFM_MEASURE_AMPLITUDE_ONLY */
    WFM_MEASURE_NO_SAMPLES = 2,     /* the window holds no sample */
    WFM_MEASURE_SINGLE_LEVEL = 3,   /* every sample has one code: no top, base or amplitude */
    WFM_MEASURE_NO_EDGE = 4,        /* no transition of this direction between the state levels */
    WFM_MEASURE_NO_PULSE = 5,       /* no pulse of this polarity begins and ends in the window */
    WFM_MEASURE_TOO_FEW_CYCLES = 6, /* fewer than two rising edges: no whole period */
    WFM_MEASURE_NO_TIME_BASE = 7,   /* the sample interval is not a positive finite number */
    WFM_MEASURE_INVALID = 8,        /* a null argument or function, a size too small, an unknown kind */
    WFM_MEASURE_READ_FAILED = 9,    /* the channel gave fewer samples than its length */
    WFM_MEASURE_NO_MEMORY = 10,
    WFM_MEASURE_LENGTH_DIFFERS = 11,  /* two channels of different lengths or time bases */
    WFM_MEASURE_NO_SCALE = 12,        /* the value scale (chGetYInc) is NaN or infinite: no value is defined */
    WFM_MEASURE_OUT_OF_RANGE = 13,    /* the value lies beyond the range of a double */
    WFM_MEASURE_BAD_LEVELS = 14,      /* reference levels not within 0..100 % with low < mid < high */
    WFM_MEASURE_BAD_WINDOW = 15,      /* a window in seconds that ends before it starts */
    WFM_MEASURE_SAMPLE_SIZE = 16,     /* the channel's samples are not of one byte (chGetDotSize) */
    WFM_MEASURE_WINDOW_TOO_SHORT = 17 /* fewer samples than one spectrum segment */
} WfmMeasureStatus;

/* A short fixed text for a status ("ok", "no edge", ...). Never null. */
OSTREL_WFM_API const char* wfmMeasureStatusText(int32_t status);

/* Window kinds. */
#define WFM_MEASURE_WHOLE 0   /* every sample */
#define WFM_MEASURE_SAMPLES 1 /* samples start .. start + count - 1 (a count past the end stops there) */
#define WFM_MEASURE_SECONDS 2 /* samples whose time lies in [from, to] */

/* What to measure. */
#define WFM_MEASURE_ALL 0
#define WFM_MEASURE_AMPLITUDE_ONLY 1

typedef struct WfmMeasureOptions {
    uint32_t size;                              /* sizeof(WfmMeasureOptions), set by wfmMeasureDefaults */
    int32_t window;                             /* WFM_MEASURE_WHOLE, _SAMPLES or _SECONDS */
    int64_t start, count;                       /* WFM_MEASURE_SAMPLES */
    double from, to;                            /* WFM_MEASURE_SECONDS */
    double lowPercent, midPercent, highPercent; /* reference levels, % of base..top: 10, 50, 90 */
    int32_t what;                               /* WFM_MEASURE_ALL or WFM_MEASURE_AMPLITUDE_ONLY */
    int32_t threads;                            /* worker threads reading, counting the histogram and scanning for
                             crossings besides the calling one: 0 chooses (one per core, none for a
                             window of one piece), 1..64 that many; the results are the same whatever the number */
} WfmMeasureOptions;

/* The whole window, levels 10/50/90 %, everything measured. */
OSTREL_WFM_API void wfmMeasureDefaults(WfmMeasureOptions* options);

/* One number, in the channel's unit, seconds, hertz, % or units per second. */
typedef struct WfmMeasureValue {
    int32_t status;
    double value;
} WfmMeasureValue;

/* A measurement taken on every edge or cycle of the window. The standard
 * deviation is the population one (divided by count). */
typedef struct WfmMeasureStats {
    int32_t status;
    int64_t count;
    double mean, min, max, stddev;
} WfmMeasureStats;

typedef struct WfmMeasureResult {
    uint32_t size;        /* set by the caller; on return the bytes filled */
    int32_t status;       /* WFM_MEASURE_OK, or why nothing was measured (INVALID, READ_FAILED, ...) */
    int64_t first, count; /* the window measured, in samples */

    /* Amplitude, in the channel's unit. */
    WfmMeasureValue maximum, minimum, peakToPeak;
    WfmMeasureValue top, base,
        amplitude; /* the state levels: histogram split at the middle of min..max, mode of each half */
    WfmMeasureValue mean, rms, acRms;              /* over the window; acRms is the standard deviation */
    WfmMeasureValue overshoot, preshoot;           /* (max - top) and (base - min) in % of the amplitude */
    WfmMeasureValue lowLevel, midLevel, highLevel; /* the reference levels */

    /* Time: crossings of the reference levels with hysteresis (an edge runs
     * from below the low level to above the high one), interpolated. */
    WfmMeasureValue cycleMean, cycleRms;          /* over the whole periods: first to last rising mid crossing */
    WfmMeasureValue firstRising, firstFalling;    /* seconds of the first mid crossing of each direction */
    WfmMeasureStats period, frequency;            /* rising mid crossing to the next */
    WfmMeasureStats positiveWidth, negativeWidth; /* rising to falling mid crossing, falling to rising */
    WfmMeasureStats dutyCycle;                    /* positive width / period, %, per period */
    WfmMeasureStats riseTime, fallTime;           /* low to high reference crossing, seconds */
    WfmMeasureStats riseSlew, fallSlew;           /* (high - low level) / rise or fall time, units/s */
    int64_t risingEdges, fallingEdges, pulses;    /* pulses: positive pulses, rising then falling edge */
    int32_t edgeCounts; /* WFM_MEASURE_OK when the three counts above were measured, else why not
                             (NOT_ASKED, NO_TIME_BASE, NO_SCALE, ...; the counts are then 0) */
} WfmMeasureResult;

/* Measures one channel. Returns result->status: WFM_MEASURE_INVALID for a
 * null argument or a null function among those the library calls (chSeek,
 * chRead, chGetLength, chGetDotSize, chGetYOr, chGetYRef, chGetYInc,
 * chGetXOr, chGetXInc; the others may be null), BAD_LEVELS and BAD_WINDOW for
 * options refused, SAMPLE_SIZE for samples wider than one byte. */
OSTREL_WFM_API int32_t wfmMeasureChannel(const WfmLoaderApi* api, WfmChannel* channel, const WfmMeasureOptions* options,
                                         WfmMeasureResult* result);

typedef struct WfmMeasureDelay {
    uint32_t size;         /* set by the caller; on return the bytes filled */
    int32_t status;        /* as WfmMeasureResult.status; LENGTH_DIFFERS for channels that do not match */
    WfmMeasureValue delay; /* seconds from the first rising mid crossing of a to the first of b */
    WfmMeasureValue phase; /* delay / mean period of a x 360, degrees */
} WfmMeasureDelay;

/* Delay and phase of channel b against channel a, two channels of one file,
 * over the same window. Returns delay->status. */
OSTREL_WFM_API int32_t wfmMeasureDelay(const WfmLoaderApi* api, WfmChannel* a, WfmChannel* b,
                                       const WfmMeasureOptions* options, WfmMeasureDelay* delay);

/* The table of measurements: every quantity a host shows, in the order to
 * show it, with the one key every host uses for it (JSON, CSV, the viewer,
 * Python), a label in words for people, its unit rule and its kind. Hosts
 * take their names from here, so a quantity is called the same everywhere.
 * The key is the name of the member in WfmMeasureResult (or, for delay and
 * phase, in WfmMeasureDelay); offset is that member's byte offset. */

/* Unit rules: the unit of a quantity, given the channel's unit. */
typedef enum WfmMeasureUnit {
    WFM_MEASURE_UNIT_CHANNEL = 0, /* the channel's own unit (volts, amperes, ...) */
    WFM_MEASURE_UNIT_SECONDS = 1,
    WFM_MEASURE_UNIT_HERTZ = 2,
    WFM_MEASURE_UNIT_PERCENT = 3,
    WFM_MEASURE_UNIT_CHANNEL_PER_SECOND = 4, /* the channel's unit per second */
    WFM_MEASURE_UNIT_COUNT = 5,              /* a number of edges or pulses, no unit */
    WFM_MEASURE_UNIT_DEGREES = 6
} WfmMeasureUnit;

/* Kinds: the type of the member, and which struct holds it. */
typedef enum WfmMeasureKind {
    WFM_MEASURE_KIND_VALUE = 0, /* a WfmMeasureValue in WfmMeasureResult */
    WFM_MEASURE_KIND_STATS = 1, /* a WfmMeasureStats in WfmMeasureResult */
    WFM_MEASURE_KIND_COUNT = 2, /* an int64_t in WfmMeasureResult, whose status is edgeCounts */
    WFM_MEASURE_KIND_DELAY = 3  /* a WfmMeasureValue in WfmMeasureDelay, against a reference channel */
} WfmMeasureKind;

typedef struct WfmMeasureField {
    uint32_t size;         /* set by the caller; on return the bytes filled */
    int32_t kind;          /* WfmMeasureKind */
    int32_t unit;          /* WfmMeasureUnit */
    uint32_t offset;       /* of the member in the struct its kind names */
    uint32_t statusOffset; /* of the int32_t status saying whether the member holds a number: the
                              member's own (= offset) for a value or statistics, edgeCounts for a count */
    const char* key;       /* camelCase, as "peakToPeak": static text, never freed */
    const char* label;     /* words, as "peak to peak": static text, never freed */
} WfmMeasureField;

/* The number of entries of the table. */
OSTREL_WFM_API int32_t wfmMeasureFieldCount(void);

/* Fills entry index (0 .. count - 1) of the table; WFM_MEASURE_INVALID for
 * an index out of range, a null field or a size too small. */
OSTREL_WFM_API int32_t wfmMeasureFieldAt(int32_t index, WfmMeasureField* field);

/* A short fixed name of a unit rule ("channel", "seconds", "hertz",
 * "percent", "channelPerSecond", "count", "degrees") and of a kind
 * ("value", "statistics", "count", "delay"), as a host's data names them. Never null. */
OSTREL_WFM_API const char* wfmMeasureUnitName(int32_t unit);
OSTREL_WFM_API const char* wfmMeasureKindName(int32_t kind);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_WFM_MEASURE_H */
