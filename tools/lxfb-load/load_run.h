#ifndef LXFB_LOAD_LOAD_RUN_H
#define LXFB_LOAD_LOAD_RUN_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "load_options.h"

namespace lxfb_load {

using Clock = std::chrono::steady_clock;

// What every worker shares: how many records are still to be offered, when
// offering ends, and running counts for the progress lines.
class LoadRun {
public:
    explicit LoadRun(const LoadOptions& options);

    Clock::time_point started() const { return started_; }
    // Takes up to `wanted` records to offer; 0 once offering has ended.
    int TakeRecords(int wanted, Clock::time_point now);
    bool Offering(Clock::time_point now) const;

    std::atomic<uint64_t> delivered_records{0};
    std::atomic<uint64_t> attempts{0};
    std::atomic<uint64_t> failed_attempts{0};

private:
    const Clock::time_point started_;
    const Clock::time_point offer_until_;  // max() without --duration
    const bool limited_;                   // --records given
    std::atomic<int64_t> records_left_;
    std::atomic<bool> ended_{false};
};

// What one worker saw; merged into the report at the end.
struct WorkerTotals {
    uint64_t records_delivered = 0;
    uint64_t batches_delivered = 0;
    uint64_t duplicates_reported = 0;  // records the server already had (retried batches)
    uint64_t records_dropped = 0;
    uint64_t records_undelivered = 0;  // in flight when the drain ended
    uint64_t retries = 0;
    std::map<long, uint64_t> answers;    // by HTTP status; 0 for no answer
    std::vector<uint32_t> latencies_us;  // every attempt that got an answer
    Clock::time_point last_delivery{};

    void Merge(const WorkerTotals& other);
};

}  // namespace lxfb_load

#endif
