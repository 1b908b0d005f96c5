// The per-context upload thread: forms batches from the spool, posts them,
// and removes them from the spool once the server has answered for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "context_options.h"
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

class Uploader {
public:
    Uploader(Spool& spool, DurableCounter& batchIds, std::unique_ptr<Transport> transport, OptionsSnapshot options);
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    void start();
    // A record was accepted.
    void wake();
    // Sends what is pending until `bound` has passed, then ends the thread:
    // an upload still running at the deadline is cut off. Pending records
    // stay in the spool.
    void stopAndFlush(Millis bound);
    // True from an attempt that found the server unreachable or answering
    // 408, 429 or 5xx until an upload is delivered (or dropped by a server
    // answering again): the pending batch waits for its retry meanwhile.
    bool serverFailing() const { return serverFailing_.load(); }

private:
    struct Batch {
        uint64_t id = 0;
        size_t records = 0;
        std::string guid;
        std::string body;  // gzip-compressed lxfb.upload.Batch
    };

    void run();
    bool prepareBatch(const ContextOptions& options);
    void attempt(const ContextOptions& options);
    // `posted`: the request went to the transport (not a local refusal such
    // as "no server configured").
    void onAnswer(const UploadAnswer& answer, bool posted);
    bool flushGivenUp(Clock::time_point now) const;
    bool batchDue(const ContextOptions& options, Clock::time_point now, Clock::time_point* dueAt) const;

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
    // Written by the upload thread, read by accepting threads.
    std::atomic<bool> serverFailing_{false};

    // Used by the upload thread only.
    std::unique_ptr<Transport> transport_;
    std::optional<Batch> current_;
    int failures_ = 0;
    Clock::time_point retryAt_;
    std::mt19937_64 random_;
    UploadCounters counters_;

    std::thread thread_;
};

}  // namespace lxfb
