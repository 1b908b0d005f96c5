// Test-only knobs of libLxLog; not part of the product's interface.
#ifndef LX_LOG_TESTING_H
#define LX_LOG_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

// Makes `handle` rotate at `maxBytes` keeping `keptFiles` old files, so tests
// need not write megabytes.
void LxccSetDbgLogRotationForTesting(void* handle, long maxBytes, int keptFiles);

// Returns once every line queued so far, by any handle, is in its file, so
// tests can read a log the process is still writing.
void LxccFlushDbgLogForTesting(void);

#ifdef __cplusplus
}
#endif

#endif  // LX_LOG_TESTING_H
