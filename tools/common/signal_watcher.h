#ifndef LX_TOOLS_SIGNAL_WATCHER_H
#define LX_TOOLS_SIGNAL_WATCHER_H

#include <atomic>
#include <functional>
#include <thread>

namespace lx_tools {

// Turns SIGINT and SIGTERM into a call on an ordinary thread, so shutdown
// work never runs inside a signal handler.
class SignalWatcher {
public:
    // Must run before any other thread starts, so every thread inherits the
    // blocked mask and the signals reach only the watcher's sigwait.
    static void BlockTerminationSignals();

    explicit SignalWatcher(std::function<void()> on_signal);
    ~SignalWatcher();  // wakes and joins the watcher without calling on_signal

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void Watch();

    std::function<void()> on_signal_;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

}  // namespace lx_tools

#endif
