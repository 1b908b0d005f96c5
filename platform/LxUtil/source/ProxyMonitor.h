// The thread that follows system-proxy changes. libproxy has no change
// notification, so every poll interval (LX_PROXY_POLL_SECONDS) it asks
// again for the URLs asked so far and calls each registered callback when
// an answer changed.
#ifndef LX_PROXY_MONITOR_H
#define LX_PROXY_MONITOR_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lx {

class ProxyMonitor {
public:
    using Callback = void (*)(void*);

    static ProxyMonitor& Instance();

    // Registers callback(context); the first registration starts the thread.
    // 0, or -1 for a null callback or a thread that cannot start.
    int Start(Callback callback, void* context);

    // Removes every registration of `callback`; once none is left the
    // thread is stopped and joined. On return no call of `callback` is
    // running or will start (unless called from a callback itself).
    void Stop(Callback callback);

    void SetInterval(std::chrono::milliseconds interval);

private:
    struct Registration {
        Callback callback;
        void* context;
    };

    // Runs until generation_ moves past `generation`.
    void Run(unsigned generation);

    std::mutex lifecycleMutex_;  // serialises Start and Stop
    std::thread thread_;         // guarded by lifecycleMutex_

    std::mutex mutex_;
    std::condition_variable wake_;             // signals generation_, interval_ and notifying_
    std::vector<Registration> registrations_;  // guarded by mutex_
    unsigned generation_ = 0;                  // guarded by mutex_: bumped to stop a thread
    bool notifying_ = false;                   // guarded by mutex_: callbacks are running
    std::thread::id monitorId_;                // guarded by mutex_
    std::chrono::milliseconds interval_{0};    // guarded by mutex_; 0 until the first Start
};

}  // namespace lx

#endif  // LX_PROXY_MONITOR_H
