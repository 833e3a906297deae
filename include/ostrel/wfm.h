/* Public interface of the ostrel-wfm waveform loaders.
 *
 * Every loader library (BelvoWfmLoader, CorvelWfmLoader, UlmarWfmLoader,
 * TavikWfmLoader) exports exactly these seventeen functions. A host either
 * links one loader directly or loads several at run time (dlopen) and
 * resolves the names below; the *_fn typedefs give the matching pointer
 * types for the latter.
 *
 * Failures are reported by results only: null handles, -1, 0 or -1.0 as
 * documented per function. Handles are opaque and checked for null only.
 */
#ifndef OSTREL_WFM_H
#define OSTREL_WFM_H

#include <stdint.h>

#if defined(_WIN32)
#define OSTREL_WFM_API __declspec(dllexport)
#elif defined(__GNUC__)
#define OSTREL_WFM_API __attribute__((visibility("default")))
#else
#define OSTREL_WFM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open waveform file and one channel reader of it. */
typedef struct WfmFile WfmFile;
typedef struct WfmChannel WfmChannel;

/* Origins of chSeek. */
#define WFM_SEEK_FIRST 0   /* from the first sample */
#define WFM_SEEK_CURRENT 1 /* from the current position */
#define WFM_SEEK_LAST 2    /* from the last sample (offset 0 is the last sample) */

/* Files. */
OSTREL_WFM_API WfmFile* wfmOpen(const char* path); /* null when not a valid file of this family */
OSTREL_WFM_API int32_t wfmClose(WfmFile* file);    /* 0; -1 for null */
OSTREL_WFM_API uint32_t wfmGetBm(WfmFile* file);   /* bitmap of stored channels; 0 for null */

/* Channels. */
OSTREL_WFM_API WfmChannel* chOpen(WfmFile* file, int32_t channel);                  /* null when not stored */
OSTREL_WFM_API int32_t chClose(WfmChannel* channel);                                /* 0; -1 for null */
OSTREL_WFM_API int32_t chSeek(WfmChannel* channel, int32_t offset, int32_t origin); /* 0 moved; -1 refused */
/* Reads up to count samples from the current position without moving it;
 * returns the number of bytes placed in buffer (0 when none), -1 for null. */
OSTREL_WFM_API int32_t chRead(WfmChannel* channel, int32_t count, void* buffer);

/* Scaling: value = (raw - chGetYRef - chGetYOr) * chGetYInc,
 *          time of sample i = chGetXOr + i * chGetXInc. */
OSTREL_WFM_API int32_t chGetLength(WfmChannel* channel);  /* samples; 0 for null */
OSTREL_WFM_API int32_t chGetDotSize(WfmChannel* channel); /* bytes per sample; 0 for null */
OSTREL_WFM_API int32_t chGetYUnit(WfmChannel* channel);   /* unit code 0..255; -1 for null */
OSTREL_WFM_API int32_t chGetYOr(WfmChannel* channel);     /* vertical origin, levels; -1 for null */
OSTREL_WFM_API int32_t chGetYRef(WfmChannel* channel);    /* vertical reference level; -1 for null */
OSTREL_WFM_API double chGetYInc(WfmChannel* channel);     /* units per level; -1.0 for null */
OSTREL_WFM_API int32_t chGetXRef(WfmChannel* channel);    /* 0; -1 for null */
OSTREL_WFM_API int32_t chGetXUnit(WfmChannel* channel);   /* 0; -1 for null (same function as chGetXRef) */
OSTREL_WFM_API double chGetXOr(WfmChannel* channel);      /* time of sample 0, s; -1.0 for null */
OSTREL_WFM_API double chGetXInc(WfmChannel* channel);     /* seconds per sample; -1.0 for null */

/* Pointer types for hosts that resolve the functions at run time. */
typedef WfmFile* (*wfmOpen_fn)(const char* path);
typedef int32_t (*wfmClose_fn)(WfmFile* file);
typedef uint32_t (*wfmGetBm_fn)(WfmFile* file);
typedef WfmChannel* (*chOpen_fn)(WfmFile* file, int32_t channel);
typedef int32_t (*chClose_fn)(WfmChannel* channel);
typedef int32_t (*chSeek_fn)(WfmChannel* channel, int32_t offset, int32_t origin);
typedef int32_t (*chRead_fn)(WfmChannel* channel, int32_t count, void* buffer);
typedef int32_t (*chGetInt_fn)(WfmChannel* channel);
typedef double (*chGetDouble_fn)(WfmChannel* channel);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_WFM_H */
