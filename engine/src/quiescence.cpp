#include "quiescence.h"

#include <chrono>
#include <thread>

namespace lxfb {

// seq_cst throughout: a reader's increment and its later loads of published
// pointers are ordered against the unpublishing store, the epoch flip and
// the sums in one total order, which is what the argument rests on.
Quiescence::Reader::Reader(Quiescence& domain)
    : domain_(domain), stripe_(threadStripe()), epoch_(domain.epoch_.load() & 1u) {
    domain_.stripes_[stripe_].readers[epoch_].fetch_add(1);
}

Quiescence::Reader::~Reader() { domain_.stripes_[stripe_].readers[epoch_].fetch_sub(1); }

bool Quiescence::drained(unsigned epoch) const {
    long inside = 0;
    for (const Stripe& stripe : stripes_) inside += stripe.readers[epoch].load();
    return inside == 0;
}

void Quiescence::synchronize() {
    std::lock_guard<std::mutex> lock(synchronizeMu_);
    // Flipped twice: a reader that read the epoch just before the first flip
    // and counted itself after the first wait sits in the set the second
    // wait drains.
    for (int pass = 0; pass < 2; ++pass) {
        const unsigned old = epoch_.fetch_add(1) & 1u;
        while (!drained(old)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace lxfb
