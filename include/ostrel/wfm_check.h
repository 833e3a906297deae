/* Why a loader rejects a file.
 *
 * Each family has a check library beside its loader (libBelvoWfmCheck.so,
 * libCorvelWfmCheck.so, libUlmarWfmCheck.so, libTavikWfmCheck.so), built from
 * the same open pipeline as the loader. Where the loader only returns null,
 * the check library tells which rule stopped the file, with the values it
 * compared. The loaders' own seventeen functions are not exported here.
 */
#ifndef OSTREL_WFM_CHECK_H
#define OSTREL_WFM_CHECK_H

#include <stdint.h>

#include "ostrel/wfm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How far a file got through the family's rules: the larger, the further. */
#define WFM_CHECK_ACCEPTED 0 /* the family's loader accepts the file */
#define WFM_CHECK_UNOPENED 1 /* it cannot be opened or read */
#define WFM_CHECK_FOREIGN 2  /* not this family's header: length, lead-in or magic */
#define WFM_CHECK_HEADER 3   /* this family's magic, but a header rule broken */
#define WFM_CHECK_BLOCK 4    /* a valid header, but the information block broke a rule */

/* The rules, numbered in the order they are applied. */
#define WFM_RULE_NONE 0            /* accepted */
#define WFM_RULE_PATH 1            /* a null path */
#define WFM_RULE_OPEN 2            /* the file cannot be opened */
#define WFM_RULE_REGULAR 3         /* not a regular file */
#define WFM_RULE_HELD 4            /* held open elsewhere */
#define WFM_RULE_READ 5            /* a read error */
#define WFM_RULE_MEMORY 6          /* out of memory */
#define WFM_RULE_FILE_LENGTH 7     /* shorter than a header */
#define WFM_RULE_LEAD_IN_SHORT 8   /* the file ends inside the lead-in */
#define WFM_RULE_LEAD_IN 9         /* the lead-in value */
#define WFM_RULE_HEADER_SHORT 10   /* the file ends inside the header */
#define WFM_RULE_MAGIC 11          /* the magic */
#define WFM_RULE_HEADER_SIZE 12    /* headerSize */
#define WFM_RULE_MODEL 13          /* the model prefix */
#define WFM_RULE_FORMAT_VERSION 14 /* formatVersion */
#define WFM_RULE_BLOCK_SHORT 15    /* the file ends inside the information block */
#define WFM_RULE_BLOCK_VERSION 16  /* blockVersion */
#define WFM_RULE_BLOCK_SIZE 17     /* blockSize */
#define WFM_RULE_BLOCK_CHECKSUM 18 /* the block checksum */

/* Checks the file at path as the family's loader does. Returns a WFM_CHECK_*
 * value; unless it is WFM_CHECK_ACCEPTED, one line saying which rule failed,
 * with the values stored and expected, is written to reason (always
 * zero-terminated and cut to reasonSize bytes; reason may be null when
 * reasonSize is 0). The file is opened and closed again. */
OSTREL_WFM_API int32_t wfmCheck(const char* path, char* reason, int32_t reasonSize);

/* wfmCheck, also giving in *rule (when not null) the WFM_RULE_* that stopped
 * the file, so hosts can rank the families' answers finer than the stage. */
OSTREL_WFM_API int32_t wfmCheckRule(const char* path, char* reason, int32_t reasonSize, int32_t* rule);

/* Fields of an accepted file as stored, which the loader's getters only give
 * after scaling. The caller sets size to sizeof(WfmStoredFields); fields
 * added later go behind the ones here, so an older caller keeps working. */
typedef struct WfmStoredFields {
    uint32_t size;          /* set by the caller: the bytes it knows of */
    uint32_t channelBitmap; /* as wfmGetBm gives it */
    int32_t channelCount;   /* channels the family stores: 2 (Belvo) or 4 */
    int32_t splitStorage;   /* 1 when a Belvo capture is stored split, else 0 */
    float scale[4];         /* per channel: units per division */
    float offset[4];        /* per channel: units */
} WfmStoredFields;

/* Checks the file as wfmCheck does; when it is accepted, fills *fields (which
 * must carry a size of at least the fields above, else WFM_CHECK_UNOPENED). */
OSTREL_WFM_API int32_t wfmStoredFields(const char* path, WfmStoredFields* fields, char* reason, int32_t reasonSize);

/* What a host needs to know of the family. The caller sets size to the bytes
 * it knows of; fields added later go behind the ones here, and a caller that
 * knows only the first five gets only those.
 *
 * The recognition facts let a host that has read a file's first bytes try
 * only the families whose loader could accept it: a file of the family starts
 * with the lead-in (when hasLeadIn), then the 56-byte header, whose u16 at
 * header byte 0 is magic and whose model at header byte 4 begins with the 3
 * bytes of mainPrefix or the 4 bytes of secondPrefix. Several families share
 * one magic. Matching facts do not mean the loader accepts the file. */
typedef struct WfmFamilyFacts {
    uint32_t size;        /* set by the caller: the bytes it knows of */
    char name[16];        /* "Belvo", zero-terminated */
    int32_t channelCount; /* channels the family stores */
    int32_t levelsPerDiv; /* sample levels per vertical division */
    int32_t checksummed;  /* 1 when the information block carries a checksum */
    /* Recognition. Integers are stored little-endian in the file. */
    int32_t hasLeadIn;    /* 1 when four lead-in bytes come before the header */
    uint32_t leadIn;      /* their value */
    uint32_t magic;       /* the header's u16 at header byte 0 */
    char mainPrefix[4];   /* 3 bytes, zero-terminated */
    char secondPrefix[5]; /* 4 bytes, zero-terminated; "" when the family has none */
    /* Where the information block lies, for wfmStoredFieldsOfBlock. */
    uint32_t blockOffset; /* file offset */
    uint32_t blockSize;   /* bytes */
} WfmFamilyFacts;

/* Fills *facts up to its size; 0, or -1 when facts is null or its size is
 * smaller than the first five fields. */
OSTREL_WFM_API int32_t wfmFamilyFacts(WfmFamilyFacts* facts);

/* The stored fields of a file whose loader accepted it, from the blockSize
 * bytes of its information block (read at blockOffset), so a host that reads
 * them need not open the file again. 0, or -1 when an argument is null, size
 * is less than the family's block or fields->size is too small. The block is
 * not validated here: pass only the block of a file the loader accepted. */
OSTREL_WFM_API int32_t wfmStoredFieldsOfBlock(const void* block, int32_t size, WfmStoredFields* fields);

typedef int32_t (*wfmCheck_fn)(const char* path, char* reason, int32_t reasonSize);
typedef int32_t (*wfmCheckRule_fn)(const char* path, char* reason, int32_t reasonSize, int32_t* rule);
typedef int32_t (*wfmStoredFields_fn)(const char* path, WfmStoredFields* fields, char* reason, int32_t reasonSize);
typedef int32_t (*wfmFamilyFacts_fn)(WfmFamilyFacts* facts);
typedef int32_t (*wfmStoredFieldsOfBlock_fn)(const void* block, int32_t size, WfmStoredFields* fields);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_WFM_CHECK_H */
