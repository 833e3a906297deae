/* The host library: open a waveform file of any family.
 *
 * libOstrelWfmHost.so loads the installed loaders (and their check
 * libraries) at run time, opens a file with whichever loader accepts it and
 * hands back that loader's handle with its seventeen functions. When no
 * loader accepts the file it says why in one line, and names the family the
 * file came furthest with; a file held open by another program is reported
 * as busy, not as a rule it breaks.
 *
 * Every function is safe to call with null handles (it then fails), no
 * exception leaves the library, and everything the library allocates is
 * freed through the library. One WfmHost may be shared by several threads;
 * one WfmHostFile is used by one thread at a time, as its loader's handles.
 */
#ifndef OSTREL_WFM_HOST_H
#define OSTREL_WFM_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "ostrel/wfm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of an open or a check. */
typedef enum WfmHostStatus {
    WFM_HOST_OK = 0,         /* a loader accepts the file */
    WFM_HOST_REJECTED = 1,   /* no loader accepts it: the reason names the rule it breaks */
    WFM_HOST_BUSY = 2,       /* held open by another open of the file, here or in another program */
    WFM_HOST_UNOPENED = 3,   /* cannot be opened or read: missing, no permission, not a regular file */
    WFM_HOST_NO_LOADERS = 4, /* no usable loader in the loader folder */
    WFM_HOST_INVALID = 5,    /* a null argument, or a size field too small */
    WFM_HOST_NO_MEMORY = 6   /* out of memory */
} WfmHostStatus;

/* A short fixed text for a status: "ok", "rejected", "busy", ... Never null. */
OSTREL_WFM_API const char* wfmHostStatusText(int32_t status);

/* The seventeen functions of one loader. */
typedef struct WfmLoaderApi {
    wfmOpen_fn wfmOpen;
    wfmClose_fn wfmClose;
    wfmGetBm_fn wfmGetBm;
    chOpen_fn chOpen;
    chClose_fn chClose;
    chSeek_fn chSeek;
    chRead_fn chRead;
    chGetInt_fn chGetLength;
    chGetInt_fn chGetDotSize;
    chGetInt_fn chGetYUnit;
    chGetInt_fn chGetYOr;
    chGetInt_fn chGetYRef;
    chGetDouble_fn chGetYInc;
    chGetInt_fn chGetXRef;
    chGetInt_fn chGetXUnit;
    chGetDouble_fn chGetXOr;
    chGetDouble_fn chGetXInc;
} WfmLoaderApi;

/* What a host needs to know of a family beyond the loader's getters. The
 * counts come from the family's check library: 0 when it is not installed. */
typedef struct WfmHostFamily {
    uint32_t size;        /* set by the caller to sizeof(WfmHostFamily) */
    char name[16];        /* "Belvo", "Corvel", "Ulmar", "Tavik" */
    int32_t channelCount; /* channels the family stores: 2 or 4 */
    int32_t levelsPerDiv; /* sample levels per vertical division */
    int32_t checksummed;  /* 1 when the information block carries a checksum */
} WfmHostFamily;

/* Why a file was not opened, or which family opened it. */
typedef struct WfmHostDiagnosis {
    uint32_t size;       /* set by the caller to sizeof(WfmHostDiagnosis) */
    int32_t status;      /* a WfmHostStatus */
    int32_t systemError; /* the errno when status is WFM_HOST_UNOPENED because the file cannot be opened, else 0 */
    char family[16];     /* the family that accepts it, or the one it came furthest with; "" for none */
    char reason[512];    /* one line, zero-terminated; "" when accepted */
} WfmHostDiagnosis;

/* Fields of an accepted file as stored, which the getters only give scaled. */
typedef struct WfmHostStoredFields {
    uint32_t size;          /* set by the caller to sizeof(WfmHostStoredFields) */
    uint32_t channelBitmap; /* as wfmGetBm gives it */
    int32_t splitStorage;   /* 1 when the capture is stored split over two areas, else 0 */
    float scale[4];         /* per channel: units per division */
    float offset[4];        /* per channel: units */
} WfmHostStoredFields;

typedef struct WfmHost WfmHost;         /* the loaders of one folder, loaded */
typedef struct WfmHostFile WfmHostFile; /* an open file with the loader that accepted it */

/* Loads every family's loader and check library from loaderDir, an absolute
 * folder; when loaderDir is null or empty, from $OSTREL_WFM_LOADER_DIR when it
 * is set (and absolute), else from the install's own library folder. A
 * library that cannot be used (missing, broken, of another kind, lacking a
 * function) is skipped with a warning. Null only when out of memory; a host
 * with no loader at all gives WFM_HOST_NO_LOADERS from every open. */
OSTREL_WFM_API WfmHost* wfmHostCreate(const char* loaderDir);
OSTREL_WFM_API void wfmHostDestroy(WfmHost* host);

/* The folder the libraries were looked for in. */
OSTREL_WFM_API const char* wfmHostLoaderDir(const WfmHost* host);
/* Lines saying which libraries were skipped and why, or that the loader
 * folder cannot be read (missing, not a folder), index 0 .. count-1; a
 * missing function is named as the first one missing. */
OSTREL_WFM_API int32_t wfmHostWarningCount(const WfmHost* host);
OSTREL_WFM_API const char* wfmHostWarning(const WfmHost* host, int32_t index);

/* The families whose loader was loaded, in the order they are tried. */
OSTREL_WFM_API int32_t wfmHostFamilyCount(const WfmHost* host);
OSTREL_WFM_API int32_t wfmHostFamilyAt(const WfmHost* host, int32_t index, WfmHostFamily* family);
/* By name; WFM_HOST_OK, or WFM_HOST_INVALID for an unknown name. */
OSTREL_WFM_API int32_t wfmHostFamilyNamed(const WfmHost* host, const char* name, WfmHostFamily* family);

/* Opens path with the first loader that accepts it. On WFM_HOST_OK *file is
 * the open file; otherwise *file is null and diagnosis (when not null) says
 * why. diagnosis->family names the accepting family on success too. */
OSTREL_WFM_API int32_t wfmHostOpen(WfmHost* host, const char* path, WfmHostFile** file, WfmHostDiagnosis* diagnosis);
/* What wfmHostOpen would say, with the file closed again. */
OSTREL_WFM_API int32_t wfmHostCheck(WfmHost* host, const char* path, WfmHostDiagnosis* diagnosis);
/* Closes the file; null is ignored. */
OSTREL_WFM_API void wfmHostClose(WfmHostFile* file);

/* The loader's handle and functions: use api->chOpen(handle, n) and the rest.
 * Both stay valid until wfmHostClose (the handle) and wfmHostDestroy (api). */
OSTREL_WFM_API WfmFile* wfmHostFileHandle(const WfmHostFile* file);
OSTREL_WFM_API const WfmLoaderApi* wfmHostFileApi(const WfmHostFile* file);
OSTREL_WFM_API int32_t wfmHostFileFamily(const WfmHostFile* file, WfmHostFamily* family);
/* The stored fields, read when the file was opened; WFM_HOST_OK, or
 * WFM_HOST_INVALID when the family's check library is not installed. */
OSTREL_WFM_API int32_t wfmHostFileStoredFields(const WfmHostFile* file, WfmHostStoredFields* fields);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_WFM_HOST_H */
