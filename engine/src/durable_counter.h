// A counter that never hands out a number twice, even across crashes: it
// reserves ranges durably in a state file and only hands out numbers inside
// the reserved range. A crash skips the rest of the range, which is allowed.
//
// next() is an atomic increment while the reservation holds; refill(), run
// off the callers' threads, extends the reservation once half of it is used,
// so callers only write the file themselves when refill() falls behind.
// With a block size above 1, each thread takes numbers a block at a time and
// hands them out from its block, so that senders on many threads do not
// share the counter's cache line; what a thread leaves of its block when it
// ends, or when the counter is closed, is a gap (numbers never repeat).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lxfb {

class DurableCounter {
public:
    // Reads dir/name: a missing file starts at 1, and so does one that is
    // empty, damaged or impossible (with an error line). Result codes of errors.h.
    static int open(const std::string& dir, const std::string& name, uint64_t reserveStep,
                    std::unique_ptr<DurableCounter>* out, uint64_t blockSize = 1);

    // `refillWanted` (optional) is set when this call was the first to find
    // that refill() should run.
    int next(uint64_t* value, bool* refillWanted = nullptr);
    // True once half the reservation is used; refill() then extends it.
    bool wantsRefill() const;
    // True for the first caller to see wantsRefill() since the last refill().
    bool claimRefill();
    void refill();
    // Gives the unused part of the reservation back, so a clean stop leaves no gap.
    void close();

private:
    DurableCounter(std::string dir, std::string name, uint64_t step, uint64_t first,
                   uint64_t blockSize);
    bool persist(uint64_t value);
    int reserveBeyond(uint64_t value);  // mu_ held
    // Takes `count` numbers from next_: the first in *first, kOk once all are reserved.
    int take(uint64_t count, uint64_t* first);

    const std::string dir_;
    const std::string name_;
    const uint64_t step_;
    const uint64_t blockSize_;
    const uint64_t serial_;           // tells this counter's thread blocks from another's
    std::atomic<uint64_t> next_;      // the number handed out next
    std::atomic<uint64_t> reserved_;  // numbers below this are durably reserved
    std::atomic<bool> refillClaimed_{false};
    std::mutex mu_;  // serialises the writes of the file and of reserved_
};

}  // namespace lxfb
