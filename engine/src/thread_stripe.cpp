#include "thread_stripe.h"

#include <atomic>

namespace lxfb {
namespace {

std::atomic<size_t> g_threadsSeen{0};
// Plain data: nothing to run when a thread ends or the library is unloaded.
thread_local size_t t_stripe = kThreadStripes;

}  // namespace

size_t threadStripe() {
    if (t_stripe == kThreadStripes)
        t_stripe = g_threadsSeen.fetch_add(1, std::memory_order_relaxed) % kThreadStripes;
    return t_stripe;
}

}  // namespace lxfb
