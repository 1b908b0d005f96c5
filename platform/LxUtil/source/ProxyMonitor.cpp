/*
 * Runs one background thread that refreshes the cached proxy answers and calls the registered
 * callbacks after a change. lifecycleMutex_ covers whole Start and Stop calls, while mutex_ covers
 * the state shared with Run and is free during refreshes and callbacks, so a callback can itself
 * take it. Where both are needed, lifecycleMutex_ is locked first. Each thread carries the
 * generation it was started with and ends once generation_ differs.
 */
#include "ProxyMonitor.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "ExportedApi.h"
#include "ProxyCache.h"
#include "UtilDebug.h"

namespace lx {

namespace {
std::atomic<bool> g_failNextStart{false};  // set by tests only
}  // namespace

ProxyMonitor& ProxyMonitor::Instance() {
    // Never destroyed: a monitor still running at exit must not meet a
    // destroyed std::thread.
    static ProxyMonitor* monitor = new ProxyMonitor;
    return *monitor;
}

int ProxyMonitor::Start(Callback callback, void* context) {
    if (!callback) return -1;
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
        // Zero means no interval was set yet, so a value given to SetInterval before the first
        // Start is kept.
        if (interval_.count() == 0) interval_ = std::chrono::seconds(LX_PROXY_POLL_SECONDS);
        registrations_.push_back({callback, context});
        if (thread_.joinable()) return 0;
    }
    try {
        if (g_failNextStart.exchange(false))
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        thread_ = std::thread(&ProxyMonitor::Run, this, generation);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a running thread the list was empty before this call, so clearing it drops just
        // the registration added above.
        registrations_.clear();
        UtilLog(3, "%s cannot start the proxy monitor", "startMonitorProxy");
        return -1;
    }
    return 0;
}

void ProxyMonitor::Stop(Callback callback) {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    registrations_.erase(
        std::remove_if(registrations_.begin(), registrations_.end(),
                       [&](const Registration& r) { return r.callback == callback; }),
        registrations_.end());
    const bool fromCallback = std::this_thread::get_id() == monitorId_;
    if (!registrations_.empty()) {
        // Run may still be calling a copied list that holds the removed callback. From the monitor
        // thread this wait would never end.
        if (!fromCallback) wake_.wait(lock, [&] { return !notifying_; });
        return;
    }
    if (!thread_.joinable()) return;
    ++generation_;
    wake_.notify_all();
    // Run needs mutex_ to see the new generation, so joining with it held would deadlock.
    lock.unlock();
    if (fromCallback) {
        thread_.detach();  // it ends once the callback returns
    } else {
        thread_.join();
    }
}

void ProxyMonitor::SetInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    interval_ = interval.count() > 0 ? interval : std::chrono::seconds(LX_PROXY_POLL_SECONDS);
    wake_.notify_all();
}

void ProxyMonitor::Run(unsigned generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto stopped = [&] { return generation_ != generation; };
    monitorId_ = std::this_thread::get_id();
    while (!stopped()) {
        const auto interval = interval_;
        // A timeout leaves the predicate false and leads to a refresh; a spurious wakeup just
        // resumes the wait.
        wake_.wait_for(lock, interval, [&] { return stopped() || interval_ != interval; });
        if (stopped()) break;
        if (interval_ != interval) continue;  // wait again with the new interval

        lock.unlock();
        const bool changed = ProxyCache::Instance().Refresh();
        lock.lock();
        if (!changed || stopped()) continue;

        // A copy, because callbacks may change registrations_ while mutex_ is released.
        const std::vector<Registration> toCall = registrations_;
        notifying_ = true;
        lock.unlock();
        for (const Registration& r : toCall) r.callback(r.context);
        lock.lock();
        notifying_ = false;
        wake_.notify_all();
    }
    // After a detach, a newer thread may already have stored its own id here, which must stay.
    if (monitorId_ == std::this_thread::get_id()) monitorId_ = std::thread::id();
}

}  // namespace lx

void LxProxyFailNextStartForTesting(void) { lx::g_failNextStart.store(true); }
