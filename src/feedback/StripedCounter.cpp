#include "StripedCounter.h"

namespace lum {
namespace obrix {
namespace {

std::atomic<size_t> g_threadsSeen{0};
// Plain data, so nothing runs when a thread ends or the library is unloaded.
thread_local size_t t_stripe = SIZE_MAX;

size_t threadStripe(size_t stripes) {
    if (t_stripe == SIZE_MAX) t_stripe = g_threadsSeen.fetch_add(1, std::memory_order_relaxed);
    return t_stripe % stripes;
}

}  // namespace

void StripedCounter::add() {
    stripes_[threadStripe(kStripes)].value.fetch_add(1, std::memory_order_relaxed);
}

uint64_t StripedCounter::load() const {
    uint64_t sum = 0;
    for (const Stripe& stripe : stripes_) sum += stripe.value.load();
    return sum;
}

void StripedCounter::reset() {
    for (Stripe& stripe : stripes_) stripe.value.store(0);
}

}  // namespace obrix
}  // namespace lum
