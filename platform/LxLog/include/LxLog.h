// Debug log library (libLxLog).
//
// Conventions: every function accepts a null handle (and then does nothing
// but answer "disabled"); levels are the syslog severities 0..7 (3 error,
// 4 warning, 5 notice, 6 information, 7 debug); a line is written when its
// level is at most the handle's level. Each line is one write(2) on a
// descriptor opened with O_APPEND, so lines from many threads and processes
// never interleave.
#ifndef LX_LOG_H
#define LX_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

// Opens (creating parent folders) the log file `path` for `module` with the
// given level. Returns a handle for the other calls, or null on failure.
void* LxccCreateDbgLog(const char* module, const char* path, int level);

// Nonzero when a line of `level` would be written through `handle`.
int LxccIsEnableLog(void* handle, int level);

// Formats and writes one line. Returns the number of bytes written, or -1.
int LxccWriteDbgLog(void* handle, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sets the level later LxccIsEnableLog answers follow. Returns 0, or -1 for
// a null handle.
int LxccSetDbgLogLevel(void* handle, int level);

// Closes the log and frees the handle.
void LxccReleaseDbgLog(void* handle);

#ifdef __cplusplus
}
#endif

#endif  // LX_LOG_H
