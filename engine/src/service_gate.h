// Whether a context's service runs, asked by every accepting thread without
// a shared cache line: an entering thread counts itself in its stripe and
// then looks whether the gate is open; close() shuts the gate and waits until
// every thread inside has left, so what the gate guards may then be taken
// down.
#pragma once

#include <atomic>
#include <cstddef>

#include "thread_stripe.h"

namespace lxfb {

class ServiceGate {
public:
    class Entry {
    public:
        explicit Entry(ServiceGate& gate);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        ServiceGate& gate_;
        size_t stripe_;
        bool admitted_;
    };

    bool isOpen() const { return open_.load(); }
    void open();
    // Refuses new entries and waits until those inside have left.
    void close();

private:
    struct alignas(64) Stripe {
        std::atomic<long> inside{0};
    };
    Stripe stripes_[kThreadStripes];
    alignas(64) std::atomic<bool> open_{false};
};

}  // namespace lxfb
