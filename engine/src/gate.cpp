#include "gate.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace lxfb {
namespace {

// Shared by every gate: waiting is rare (a stop, a context freed), so one
// wake-up wakes every waiter, and each looks at its own gate again.
struct Wakeups {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<long> waiters{0};
};

Wakeups& wakeups() {
    // Never destroyed, since passes may end during exit; but kept in the
    // library's own storage rather than on the heap, so it goes with the
    // library's code when a host unloads the engine instead of being left
    // behind at every load.
    alignas(Wakeups) static unsigned char storage[sizeof(Wakeups)];
    static Wakeups* shared = new (storage) Wakeups();
    return *shared;
}

}  // namespace

// seq_cst throughout: a pass counts itself before it reads open_ (and the
// object's published pointers); close() clears open_ and drain() flips the
// epoch before they read the counts; in the one total order, one of the two
// sees the other. A pass that ends reads `waiters` after its decrement, a
// waiter counts itself before it reads the counts: a waiter that misses the
// decrement is seen and woken.
Gate::Pass::Pass(Gate& gate)
    : gate_(gate), stripe_(threadStripe()), epoch_(gate.epoch_.load() & 1u) {
    gate_.stripes_[stripe_].inside[epoch_].fetch_add(1);
    admitted_ = gate_.open_.load();
}

Gate::Pass::~Pass() {
    const bool last = gate_.stripes_[stripe_].inside[epoch_].fetch_sub(1) == 1;
    // From here on the gate may be gone: only the shared wake-up state is used.
    if (!last) return;
    Wakeups& w = wakeups();
    if (w.waiters.load() == 0) return;
    std::lock_guard<std::mutex> lock(w.mu);
    w.cv.notify_all();
}

bool Gate::drained(unsigned epoch) const {
    for (const Stripe& stripe : stripes_)
        if (stripe.inside[epoch].load() != 0) return false;
    return true;
}

void Gate::waitDrained(unsigned epoch) {
    Wakeups& w = wakeups();
    w.waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(w.mu);
        w.cv.wait(lock, [&] { return drained(epoch); });
    }
    w.waiters.fetch_sub(1);
}

void Gate::drain() {
    std::lock_guard<std::mutex> lock(drainMu_);
    // Flipped twice: a pass that read the epoch just before the first flip
    // and counted itself after the first wait sits in the set the second
    // wait drains.
    for (int pass = 0; pass < 2; ++pass) waitDrained(epoch_.fetch_add(1) & 1u);
}

void Gate::close() {
    open_.store(false);
    drain();
}

}  // namespace lxfb
