// The per-context upload thread: takes the records the spool publishes,
// forms batches by the context's batching options, posts them (several due
// batches share one request), and acknowledges them to the spool once the
// server has answered for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch_body.h"
#include "context_options.h"
#include "delivery_status.h"
#include "durable_counter.h"
#include "spool.h"
#include "transport.h"

namespace lxfb {

// What the uploader reads from the context before each upload, so options
// set while the service runs apply to the next batch.
using OptionsSnapshot = std::function<ContextOptions()>;

struct UploadCounters {
    uint64_t batchesDelivered = 0;
    uint64_t recordsDelivered = 0;
    uint64_t recordsDuplicate = 0;
    uint64_t retries = 0;
    uint64_t networkErrors = 0;
    uint64_t batchesDropped = 0;
    uint64_t recordsDropped = 0;
};

// Bounds of one request: due batches are sent together up to these.
constexpr size_t kMaxBatchesPerRequest = 100;
constexpr size_t kMaxRequestRecordBytes = 1u << 20;

class Uploader {
public:
    // With a `statusDir`, the thread keeps its delivery-status file there
    // for the records of `streamId` (delivery_status.h).
    Uploader(Spool& spool, DurableCounter& batchIds, std::unique_ptr<Transport> transport,
             OptionsSnapshot options, std::string statusDir = {}, uint64_t streamId = 0);
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    void start();
    // A record was accepted and committed; `unread` is what the spool's
    // append told. Wakes the thread only when it sleeps and the record may
    // make a batch due, so most calls cost one load of a line the upload
    // thread seldom writes.
    void recordAccepted(const Spool::Unread& unread);
    // Sends what is pending until `bound` has passed, then ends the thread:
    // an upload still running at the deadline is cut off. Pending records
    // stay in the spool.
    void stopAndFlush(Millis bound);

private:
    struct BatchPart {
        uint64_t id = 0;
        size_t begin = 0;  // index into Request::records
        size_t end = 0;
    };
    struct Request {
        std::string guid;
        std::vector<SpooledRecord> records;
        std::vector<BatchPart> batches;
        size_t frameBytes = 0;
        std::string body;  // gzip-compressed Batch messages
        std::string label() const;
    };

    void run();
    void wake();
    void publishThresholds(const ContextOptions& options);
    void takeNew();
    bool batchDue(const ContextOptions& options, Clock::time_point now,
                  Clock::time_point* dueAt) const;
    // Moves due batches (every batch when `flush`) from pending_ into a request.
    bool prepareRequest(const ContextOptions& options, bool flush, Clock::time_point now);
    bool encode(Request* request);
    void attempt(const ContextOptions& options);
    // `posted`: the request went to the transport (not a local refusal such
    // as "no server configured").
    void onAnswer(const UploadAnswer& answer, bool posted);
    void finish(Request& request, bool delivered, long httpStatus);
    bool flushGivenUp(Clock::time_point now) const;

    Spool& spool_;
    DurableCounter& batchIds_;
    OptionsSnapshot options_;

    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;     // guarded by mu_
    bool stopping_ = false;  // guarded by mu_
    // Set once with stopping_; read by the transfer's abort check.
    std::atomic<Clock::rep> flushDeadline_{0};
    std::atomic<bool> flushDeadlineSet_{false};

    // Written by the upload thread, read by accepting threads to decide
    // whether a record is worth a wake-up: a line of their own, written only
    // when the thread goes to sleep or wakes, or a threshold changes.
    alignas(64) std::atomic<bool> idle_{false};
    std::atomic<size_t> dueEntries_{10};
    std::atomic<size_t> dueBytes_{51200};
    std::atomic<bool> dueAtOnce_{false};
    // Read by accepting threads only while idle_ is set.
    alignas(64) std::atomic<size_t> heldRecords_{0};  // taken from the spool, in no request
    std::atomic<size_t> heldBytes_{0};

    // Used by the upload thread only.
    std::unique_ptr<Transport> transport_;
    GzipCompressor compressor_;
    std::string batches_;  // the uncompressed body; its buffer is kept and only grows
    std::deque<SpooledRecord> pending_;
    size_t pendingBytes_ = 0;
    std::optional<Request> current_;
    std::deque<Request> split_;  // batches of a refused request, tried one by one
    int failures_ = 0;
    Clock::time_point retryAt_;
    std::mt19937_64 random_;
    UploadCounters counters_;
    DeliveryStatus status_;

    alignas(64) std::thread thread_;
};

}  // namespace lxfb
