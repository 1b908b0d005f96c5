/*
 * Drives one connection in a single-threaded loop that sends due retries first, then new batches,
 * then waits. A machine's index sits in `ready_` or in `retries_`; the loop takes it out, and Send
 * puts it back into one of them according to the answer. That keeps each machine to one batch in
 * flight. `totals_` belongs to this worker alone, while the counters in `run_` are shared atomics.
 */
#include "load_worker.h"

#include <algorithm>
#include <thread>

#include "lxfb_upload.pb.h"
#include "upload_policy.h"

namespace lxfb_load {

// The seed is altered for `random_` so that back-off and batch content do not follow the same
// random sequence.
LoadWorker::LoadWorker(const LoadOptions& options, LoadRun& run,
                       std::vector<SimulatedMachine*> machines, uint64_t seed)
    : options_(options),
      run_(run),
      machines_(std::move(machines)),
      connection_(options),
      maker_(options.record_bytes, seed),
      random_(seed ^ 0x9e3779b97f4a7c15ULL) {
    // Reads the member, as the parameter of similar name has been moved from.
    for (size_t i = 0; i < machines_.size(); ++i) ready_.push_back(i);
}

void LoadWorker::Run() {
    if (!connection_.ok() || machines_.empty()) return;
    // At 1000 records/s over 8 connections the share is 125, so batches of 10 go out 80 ms apart.
    const double share = options_.rate > 0 ? options_.rate / options_.connections : 0;
    Clock::time_point next_new = Clock::now();
    Clock::time_point drain_until = Clock::time_point::max();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!retries_.empty() && retries_.top().first <= now) {
            const size_t index = retries_.top().second;
            retries_.pop();
            Send(index);
            continue;
        }
        if (run_.Offering(now) && !ready_.empty()) {
            if (share > 0 && now < next_new) {
                Clock::time_point wake = next_new;
                // A retry that falls due before the next new batch must cut the sleep short.
                if (!retries_.empty()) wake = std::min(wake, retries_.top().first);
                std::this_thread::sleep_until(wake);
                continue;
            }
            const int records = run_.TakeRecords(options_.batch_records, now);
            // Other workers took the last records. No machine has left `ready_` yet, so none is
            // lost.
            if (records == 0) continue;
            const size_t index = ready_.front();
            ready_.pop_front();
            maker_.NextBatch(*machines_[index], records);
            // The schedule may lag by one second at most: after a stall of 5 s, only about a
            // second's worth of batches is made up in a burst.
            if (share > 0) {
                // Behind schedule (a slow answer) the next batches go at once.
                next_new = std::max(next_new, now - std::chrono::seconds(1)) +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(records / share));
            }
            Send(index);
            continue;
        }
        if (retries_.empty()) break;  // everything offered is answered
        if (drain_until == Clock::time_point::max()) drain_until = now + options_.drain;
        if (now >= drain_until) break;
        std::this_thread::sleep_until(std::min(retries_.top().first, drain_until));
    }
    while (!retries_.empty()) {
        const SimulatedMachine& machine = *machines_[retries_.top().second];
        // Both ends are included: 11 to 20 is 10 records.
        totals_.records_undelivered += machine.pending_last - machine.pending_first + 1;
        retries_.pop();
    }
}

// The caller must have taken `index` out of its queue, or the machine would be queued twice.
void LoadWorker::Send(size_t index) {
    SimulatedMachine& machine = *machines_[index];
    const UploadAnswer answer = connection_.Post(machine.guid, machine.pending_body);
    run_.attempts.fetch_add(1, std::memory_order_relaxed);
    ++totals_.answers[answer.status];
    if (answer.status != 0) {
        // Capped so that a very long latency cannot wrap around in 32 bits.
        totals_.latencies_us.push_back(
            static_cast<uint32_t>(std::min<int64_t>(answer.latency.count(), UINT32_MAX)));
    }
    const uint64_t records = machine.pending_last - machine.pending_first + 1;
    const lxfb::AnswerKind kind =
        answer.status == 0 ? lxfb::AnswerKind::kRetry : lxfb::classifyHttpStatus(answer.status);
    switch (kind) {
    case lxfb::AnswerKind::kDelivered: {
        lxfb::upload::BatchAck ack;
        // The status alone decides delivery; an unreadable ack only loses the duplicate count.
        if (ack.ParseFromString(connection_.answer_body())) {
            totals_.duplicates_reported += ack.duplicates();
        }
        machine.delivered_through = machine.pending_last;
        machine.pending = false;
        totals_.records_delivered += records;
        ++totals_.batches_delivered;
        totals_.last_delivery = Clock::now();
        run_.delivered_records.fetch_add(records, std::memory_order_relaxed);
        ready_.push_back(index);
        return;
    }
    case lxfb::AnswerKind::kDrop:
        // The sequence numbers of a dropped batch are not used again, so the machine goes on after
        // a gap.
        machine.dropped_records += records;
        machine.pending = false;
        totals_.records_dropped += records;
        ready_.push_back(index);
        return;
    case lxfb::AnswerKind::kRetry: {
        run_.failed_attempts.fetch_add(1, std::memory_order_relaxed);
        ++totals_.retries;
        // `pending_body` is left as it is, so the retry sends the same bytes. The count grows
        // until NextBatch resets it.
        ++machine.failures;
        const double unit = std::uniform_real_distribution<double>(0, 1)(random_);
        const auto delay = lxfb::retryDelay(machine.failures, unit, answer.retry_after_seconds);
        retries_.push({Clock::now() + delay, index});
        return;
    }
    }
}

}  // namespace lxfb_load
