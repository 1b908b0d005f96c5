// Test-only knobs of libLxUtil; not part of the product's interface.
#ifndef LX_UTIL_TESTING_H
#define LX_UTIL_TESTING_H

// Makes the proxy monitor poll every `milliseconds` instead of every
// LX_PROXY_POLL_SECONDS; 0 or less restores the normal period.
void LxProxySetPollIntervalForTesting(int milliseconds);

// Runs function(context) while no proxy lookup runs, so a test can change
// the proxy variables of the environment while the monitor thread polls.
void LxProxyWhileLookupsPausedForTesting(void (*function)(void*), void* context);

// Makes the next start of the proxy monitor fail, as when its thread cannot
// be made (startMonitorProxy then answers nonzero).
void LxProxyFailNextStartForTesting(void);

// Makes a lum::obrix::Thread fail to start, as when the system has no room
// for another thread: after `skipped` more threads have started, the next
// one throws. A negative `skipped` turns it off.
void LxThreadFailStartForTesting(int skipped);

#endif  // LX_UTIL_TESTING_H
