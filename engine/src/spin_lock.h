// A lock for critical sections of a few dozen instructions that never make
// a system call: waiters spin (with a pause) instead of sleeping in the
// kernel, and only yield the processor when the holder was preempted.
#pragma once

#include <sched.h>

#include <atomic>

namespace lxfb {

class SpinLock {
public:
    void lock() noexcept {
        for (unsigned spins = 0;; ++spins) {
            if (!held_.exchange(true, std::memory_order_acquire)) return;
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins > 256) {
                    ::sched_yield();
                    spins = 0;
                } else {
                    relax();
                }
            }
        }
    }
    bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<bool> held_{false};
};

}  // namespace lxfb
