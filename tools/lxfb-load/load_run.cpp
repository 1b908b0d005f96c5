/*
 * Shares one allowance of records among workers on several threads, and adds up what they saw.
 * TakeRecords draws on an atomic counter without a lock, and `ended_` stays set once the counter
 * is used up, which stops Offering for everyone. Merge takes no lock, so the other worker must
 * have finished.
 */
#include "load_run.h"

#include <algorithm>

namespace lxfb_load {

LoadRun::LoadRun(const LoadOptions& options)
    : started_(Clock::now()),
      offer_until_(options.duration.count() > 0 ? started_ + options.duration
                                                : Clock::time_point::max()),
      limited_(options.records > 0),
      records_left_(static_cast<int64_t>(options.records)) {}

bool LoadRun::Offering(Clock::time_point now) const {
    return !ended_.load(std::memory_order_relaxed) && now < offer_until_;
}

int LoadRun::TakeRecords(int wanted, Clock::time_point now) {
    if (!Offering(now)) return 0;
    if (!limited_) return wanted;
    // With 25 left and 10 wanted, three calls get 10, 10 and 5. The counter then stands at -5,
    // which is why it is signed.
    const int64_t before = records_left_.fetch_sub(wanted, std::memory_order_relaxed);
    if (before <= 0) {
        ended_.store(true, std::memory_order_relaxed);
        return 0;
    }
    if (before <= wanted) ended_.store(true, std::memory_order_relaxed);
    return static_cast<int>(std::min<int64_t>(before, wanted));
}

void WorkerTotals::Merge(const WorkerTotals& other) {
    records_delivered += other.records_delivered;
    batches_delivered += other.batches_delivered;
    duplicates_reported += other.duplicates_reported;
    records_dropped += other.records_dropped;
    records_undelivered += other.records_undelivered;
    retries += other.retries;
    for (const auto& [status, count] : other.answers) answers[status] += count;
    latencies_us.insert(latencies_us.end(), other.latencies_us.begin(), other.latencies_us.end());
    last_delivery = std::max(last_delivery, other.last_delivery);
}

}  // namespace lxfb_load
