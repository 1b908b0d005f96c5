#include "ServiceWake.h"

#include "ServiceThreads.h"

namespace lum {
namespace obrix {

bool ServiceWake::pause(std::chrono::microseconds length, bool endOnNudge) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool interrupted = changed_.wait_for(
        lock, length, [&] { return g_serviceStopped.load() == 1 || (endOnNudge && nudged_); });
    if (endOnNudge) nudged_ = false;
    return !interrupted;
}

void ServiceWake::setStopped(int64_t value) {
    {
        // Under the mutex, so a pause cannot test the flag and then miss
        // the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        g_serviceStopped.store(value);
    }
    changed_.notify_all();
}

void ServiceWake::nudge() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nudged_ = true;
    }
    changed_.notify_all();
}

}  // namespace obrix
}  // namespace lum
