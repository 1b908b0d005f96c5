// Lets objects that many threads reach without a lock (contexts, a running
// service) be taken away safely: a reader marks the span in which it may
// hold such an object with a Reader, which only touches a counter of its
// thread's stripe; whoever takes an object away first unpublishes it and
// then calls synchronize(), which returns once every Reader that began
// before the call has ended. Two counter sets used in turn (the epoch) keep
// synchronize() from waiting on readers that began after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "thread_stripe.h"

namespace lxfb {

class Quiescence {
public:
    class Reader {
    public:
        explicit Reader(Quiescence& domain);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        Quiescence& domain_;
        size_t stripe_;
        unsigned epoch_;
    };

    void synchronize();

private:
    struct alignas(64) Stripe {
        std::atomic<long> readers[2] = {};
    };
    bool drained(unsigned epoch) const;

    Stripe stripes_[kThreadStripes];
    alignas(64) std::atomic<unsigned> epoch_{0};
    std::mutex synchronizeMu_;  // one synchronize() at a time
};

}  // namespace lxfb
