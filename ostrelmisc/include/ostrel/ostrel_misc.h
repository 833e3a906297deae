/* OstrelMisc: helper functions shared by the waveform loaders. */
#ifndef OSTREL_MISC_H
#define OSTREL_MISC_H

#include <stdint.h>

#if defined(__GNUC__)
#define OSTREL_MISC_API __attribute__((visibility("default")))
#else
#define OSTREL_MISC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
 * final xor 0xFFFFFFFF) of count bytes from address; "123456789" gives
 * 0xCBF43926. The bytes are only read. A count of 0 gives 0. */
OSTREL_MISC_API uint32_t GetCRC32(const void* address, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_MISC_H */
