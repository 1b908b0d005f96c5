// A counter that many threads bump on every send without sharing a cache
// line: each thread adds to a stripe of its own; reading sums the stripes.
// The sum never goes down, so two readings tell whether anything was added
// in between.
#ifndef LX_FEEDBACK_STRIPED_COUNTER_H
#define LX_FEEDBACK_STRIPED_COUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lum {
namespace obrix {

class StripedCounter {
public:
    void add();
    uint64_t load() const;
    // Test-only: back to 0 while nobody adds.
    void reset();

private:
    static constexpr size_t kStripes = 32;
    struct alignas(64) Stripe {
        std::atomic<uint64_t> value{0};
    };
    Stripe stripes_[kStripes];
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_STRIPED_COUNTER_H
