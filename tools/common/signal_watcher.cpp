#include "signal_watcher.h"

#include <pthread.h>
#include <signal.h>

namespace lx_tools {
namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void SignalWatcher::BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)), thread_([this] { Watch(); }) {}

SignalWatcher::~SignalWatcher() {
    closing_ = true;
    // The signal is blocked in every thread: it either ends the watcher's
    // sigwait or is dropped with the thread.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void SignalWatcher::Watch() {
    const sigset_t set = TerminationSignals();
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0 || closing_) return;
    on_signal_();
}

}  // namespace lx_tools
