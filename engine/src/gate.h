// Lets many threads use an object without a shared cache line, and one
// thread wait until they are done with it: a thread marks the span in which
// it uses the object with a Pass, which only touches a counter of its
// thread's stripe (two counter sets used in turn, the epoch). Then
//   - close() refuses new passes (a Pass tests false) and waits until every
//     pass has ended: what the gate guards may then be taken down;
//   - drain() waits until every pass that began before the call has ended,
//     and not for those that began after it: an object unpublished before
//     drain() is no longer used once it returns.
// Waiting blocks on a condition variable; the pass that ends last wakes the
// waiter. The wake-up state is shared by every gate and never destroyed, so
// a pass that ends never touches its gate after its count reached zero
// (the gate may then be gone).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "thread_stripe.h"

namespace lxfb {

class Gate {
public:
    class Pass {
    public:
        explicit Pass(Gate& gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        Gate& gate_;
        size_t stripe_;
        unsigned epoch_;
        bool admitted_;
    };

    explicit Gate(bool open = false) : open_(open) {}
    bool isOpen() const { return open_.load(); }
    void open() { open_.store(true); }
    void close();
    void drain();

private:
    struct alignas(64) Stripe {
        std::atomic<long> inside[2] = {};
    };
    bool drained(unsigned epoch) const;
    void waitDrained(unsigned epoch);

    Stripe stripes_[kThreadStripes];
    alignas(64) std::atomic<unsigned> epoch_{0};
    std::atomic<bool> open_;
    std::mutex drainMu_;  // one drain() of this gate at a time
};

}  // namespace lxfb
