// Debug log library (libLxLog).
//
// Conventions: every function accepts a null handle (and then does nothing
// but answer "disabled"); levels are the syslog severities 0..7 (3 error,
// 4 warning, 5 notice, 6 information, 7 debug); a line is written when its
// level is at most the handle's level.
//
// Lines are queued in a bounded in-memory ring (256 KiB) and appended by one
// writer thread of the library, in the order they were queued, with whole
// lines per writev(2) on a descriptor opened with O_APPEND, so lines from
// many threads and processes never interleave. Lines of level 3 and below
// are in the file when LxccWriteDbgLog returns, and every line when
// LxccReleaseDbgLog returns; a full ring makes the caller wait, never drops
// a line. A process that crashes may lose the lines still in the ring.
//
// Line layout (UTC time with milliseconds, [process id:thread id], level
// name EMERG ALERT CRIT ERROR WARN NOTICE INFO DEBUG for 0..7, module):
//
//   2026-12-22T15:39:02.123Z [12345:12346] INFO LxFeedBack: message text
//
// A message longer than a line's 64 KiB is cut and ends with "...". A
// trailing newline in the format is not doubled.
//
// Rotation: when a write leaves the file at 10 MiB or more it is renamed to
// "<path>.1", older copies move on to ".2" and ".3", the oldest is dropped,
// and a fresh file is started. Processes sharing the file coordinate with
// flock(2), and each reopens the path once it sees the file was rotated.
#ifndef LX_LOG_H
#define LX_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

// Opens (creating parent folders, mode 0755; the file 0600) the log file
// `path` for `module` with the given level (clamped to 0..7). The file's
// folder must be a real directory owned by the process's user and the file
// a regular file, not a symbolic link. Returns a handle for the other
// calls, or null on failure.
void* LxccCreateDbgLog(const char* module, const char* path, int level);

// Nonzero when a line of `level` would be written through `handle`.
int LxccIsEnableLog(void* handle, int level);

// Formats and queues one line when `level` is enabled. Returns the line's
// length in bytes, 0 when the level is filtered out, or -1 when a line of
// level 3 or below could not be written.
int LxccWriteDbgLog(void* handle, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sets the level later LxccIsEnableLog answers follow. Returns 0, or -1 for
// a null handle or a level outside 0..7 (the level then stays).
int LxccSetDbgLogLevel(void* handle, int level);

// Returns once every line queued so far through any handle is in its file
// (a null handle included): for a caller about to report a failure whose
// reason it just logged.
void LxccFlushDbgLog(void* handle);

// Writes what is queued, closes the log and frees the handle. The last
// release also stops the library's writer thread.
void LxccReleaseDbgLog(void* handle);

#ifdef __cplusplus
}
#endif

#endif  // LX_LOG_H
