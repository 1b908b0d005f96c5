// The worker thread that brings the engine service up, the monitor thread
// that keeps feedback flowing, and stopping the service.
#ifndef LX_FEEDBACK_SERVICE_THREADS_H
#define LX_FEEDBACK_SERVICE_THREADS_H

#include <atomic>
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
void* fbeService(void*);
void* fbeErrorMonitorService(void*);
// Stops the engine service and frees the context; -1 when there is none.
int stopFbeService();

// Test-only, not part of the plug-in's interface: divides the monitor's
// pauses (1 s per pass, 500 ms after a sent record, 3 s after a failed one)
// by `divisor` (1 restores them).
void setMonitorTimeDivisorForTesting(unsigned divisor);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SERVICE_THREADS_H
