#include "service_gate.h"

#include <chrono>
#include <thread>

namespace lxfb {

// seq_cst: an entering thread counts itself before it reads open_, close()
// clears open_ before it reads the counts; one of the two sees the other.
ServiceGate::Entry::Entry(ServiceGate& gate) : gate_(gate), stripe_(threadStripe()) {
    gate_.stripes_[stripe_].inside.fetch_add(1);
    admitted_ = gate_.open_.load();
}

ServiceGate::Entry::~Entry() { gate_.stripes_[stripe_].inside.fetch_sub(1); }

void ServiceGate::open() { open_.store(true); }

void ServiceGate::close() {
    open_.store(false);
    // Those inside hold the gate for one append: no need for a wake-up.
    for (const Stripe& stripe : stripes_)
        while (stripe.inside.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace lxfb
