// Process information calls of the macOS system library that the product
// uses, on Linux through /proc.
#ifndef LX_SYSTEM_LIBPROC_H
#define LX_SYSTEM_LIBPROC_H

#include <stdint.h>

// Room for any executable path proc_pidpath can answer (4 * MAXPATHLEN).
#define PROC_PIDPATHINFO_SIZE 1024
#define PROC_PIDPATHINFO_MAXSIZE (4 * PROC_PIDPATHINFO_SIZE)

#ifdef __cplusplus
extern "C" {
#endif

// Writes the path of the executable of process `pid`, NUL-terminated, into
// `buffer` of `buffersize` bytes. Returns the path's length, or 0 when the
// process does not exist, cannot be inspected, or the path does not fit.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif

#endif  // LX_SYSTEM_LIBPROC_H
