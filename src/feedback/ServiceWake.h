// What the monitor thread's pauses wait on, so that they end as soon as
// there is a reason: the service stopping (finalize then never waits a pause
// out) and, for the pause between passes, the worker having made the engine
// context (records that waited for it then go at once).
#ifndef LX_FEEDBACK_SERVICE_WAKE_H
#define LX_FEEDBACK_SERVICE_WAKE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lum {
namespace obrix {

class ServiceWake {
public:
    // Waits for `length` unless the service stops first, or (with
    // `endOnNudge`) a nudge comes; true when the whole length passed. A
    // nudge that came since the last pause ends the next one at once.
    bool pause(std::chrono::microseconds length, bool endOnNudge);
    // Stores `value` in g_serviceStopped and wakes a pause.
    void setStopped(int64_t value);
    void nudge();
    // Waits until `done()` holds, at most `timeout`; what done() answers
    // last. done() is tested again after each setStopped and nudge.
    template <typename Done>
    bool waitFor(std::chrono::microseconds timeout, Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;  // notified after setStopped and nudge
    bool nudged_ = false;              // guarded by mutex_
};

// Defined in PluginState.cpp with the other static state, so that it
// outlives a shut-down run while the library is unloaded.
extern ServiceWake g_serviceWake;

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SERVICE_WAKE_H
