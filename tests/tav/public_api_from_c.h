/* Calls of the library's public interface made from a C translation unit. */
#ifndef TESTS_TAV_PUBLIC_API_FROM_C_H
#define TESTS_TAV_PUBLIC_API_FROM_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a vendor-defined kind 42 with the keyword "board" that yields
 * "A1-77" and "B2-88", then writes into `out` (of `size` bytes) one line per
 * call: the text of tav_hostid for kind 42, each text of tav_all_hostids for
 * kind 42, the tav_stat after tav_close of a null handle, and the results of
 * tav_close. Returns 0, or the number of the step that failed. */
int c_vendor_round_trip(char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
