#ifndef OBRIX_HOST_STOP_SIGNAL_H
#define OBRIX_HOST_STOP_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace obrix_host {

// Raised once, on SIGINT or SIGTERM; long waits of the main thread end early.
class StopSignal {
public:
    void Request() {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
        changed_.notify_all();
    }
    bool requested() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_;
    }
    // Waits up to `length`; true when stopped meanwhile.
    template <typename Duration>
    bool WaitFor(Duration length) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, length, [this] { return requested_; });
    }

private:
    std::mutex mutex_;  // guards requested_
    std::condition_variable changed_;
    bool requested_ = false;
};

}  // namespace obrix_host

#endif
