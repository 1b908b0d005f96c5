// The worker thread that brings the engine service up, the monitor thread
// that keeps feedback flowing, and stopping the service.
#ifndef LX_FEEDBACK_SERVICE_THREADS_H
#define LX_FEEDBACK_SERVICE_THREADS_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lum {
namespace obrix {

class Thread;

// 1 from load until start-up has started the threads, and again from the
// start of shut-down; the monitor runs while it is not 1.
extern std::atomic<int64_t> g_serviceStopped;
// Made and deleted by the host's initialize and finalize calls only.
extern Thread* g_fbeThread;
extern Thread* g_fbeErrorThread;

// Starts the worker; -1 without an engine, else 0.
int startFbeService();
// True once the worker's start-up has ended with an engine context (whether
// or not every later step worked), until stopFbeService frees it. Until
// then records wait in the retry queue and the engine is not asked.
bool engineContextReady();
// engineContextReady(), after waiting (at most 5 ms) for a start-up of the
// worker that is still running: a record sent right after initialize goes
// out with that start-up instead of waiting for the monitor. No wait when
// no start-up runs (it has ended, failed or never begun).
bool awaitEngineContext();
// Sets g_serviceStopped to 1 (or 0) and wakes the monitor out of a pause:
// finalize does not wait one out.
void requestServiceStop();
void allowServiceThreads();
void* fbeService(void*);
void* fbeErrorMonitorService(void*);
// Stops the engine service and frees the context; -1 when there is none.
int stopFbeService();

// Test-only, not part of the plug-in's interface: divides the monitor's
// pauses (1 s per pass, 500 ms after a sent record that had been refused
// before, 3 s after a failed one) by `divisor` (1 restores them).
void setMonitorTimeDivisorForTesting(unsigned divisor);
// Test-only: called on the monitor thread when a pause of (undivided)
// `length` begins (`ended` false) and when it ends (`ended` true, `full`
// whether it lasted its whole length). Null for none.
using MonitorPauseObserver = void (*)(std::chrono::milliseconds length, bool ended, bool full);
void setMonitorPauseObserverForTesting(MonitorPauseObserver observer);
// Test-only: how long awaitEngineContext waits at most.
void setEngineContextWaitForTesting(std::chrono::milliseconds wait);
// Test-only: what the worker's start-up would have marked.
void setEngineContextReadyForTesting(bool ready);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SERVICE_THREADS_H
