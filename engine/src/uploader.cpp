#include "uploader.h"

#include <cinttypes>

#include "batch_body.h"
#include "errors.h"
#include "log.h"
#include "lxfb_upload.pb.h"

#define LXFB_LOG_MODULE "upload"

namespace lxfb {

Uploader::Uploader(Spool& spool, DurableCounter& batchIds, std::unique_ptr<Transport> transport,
                   OptionsSnapshot options)
    : spool_(spool),
      batchIds_(batchIds),
      options_(std::move(options)),
      transport_(std::move(transport)),
      random_(std::random_device{}()) {}

Uploader::~Uploader() {
    if (thread_.joinable()) stopAndFlush(Millis(0));
}

void Uploader::start() { thread_ = std::thread(&Uploader::run, this); }

void Uploader::wake() {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    cv_.notify_all();
}

void Uploader::stopAndFlush(Millis bound) {
    flushDeadline_.store((Clock::now() + bound).time_since_epoch().count());
    flushDeadlineSet_.store(true);
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool Uploader::flushGivenUp(Clock::time_point now) const {
    if (now.time_since_epoch().count() >= flushDeadline_.load()) return true;
    // A server that just failed gets no further attempt while stopping.
    return failures_ > 0 && now < retryAt_;
}

bool Uploader::batchDue(const ContextOptions& options, Clock::time_point now, Clock::time_point* dueAt) const {
    const SpoolSummary summary = spool_.summary();
    *dueAt = Clock::time_point::max();
    if (summary.records == 0) return false;
    if (now < retryAt_) {
        *dueAt = retryAt_;
        return false;
    }
    if (summary.frontRecovered || summary.records >= static_cast<size_t>(options.batch.entries) ||
        summary.payloadBytes >= static_cast<size_t>(options.batch.bytes))
        return true;
    const Clock::time_point due = summary.frontAcceptedAt + scaled(options.batch.interval);
    if (now >= due) return true;
    *dueAt = due;
    return false;
}

bool Uploader::prepareBatch(const ContextOptions& options) {
    const std::vector<SpooledRecord> records =
        spool_.front(static_cast<size_t>(options.batch.entries), static_cast<size_t>(options.batch.bytes));
    if (records.empty()) return false;
    Batch batch;
    if (batchIds_.next(&batch.id) != kOk) {
        // The id only labels the batch in the server's answer and log.
        batch.id = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        LXFB_LOG(kLogWarning, kErrDiskWrite, "cannot reserve a batch id, using %" PRIu64, batch.id);
    }
    batch.records = records.size();
    batch.guid = options.guid;
    if (!gzipCompress(encodeBatch(batch.guid, batch.id, records), &batch.body)) batch.body.clear();
    current_ = std::move(batch);
    return true;
}

void Uploader::attempt(const ContextOptions& options) {
    UploadAnswer answer;
    bool posted = false;
    if (current_->body.empty()) {
        answer.detail = "cannot compress the batch";
        current_.reset();
    } else if (options.server.host.empty() || options.server.port == 0) {
        answer.detail = "no server configured";
    } else {
        const UploadRequest request{options.server, options.clientCertPem, options.proxy, current_->guid,
                                    current_->body};
        answer = transport_->post(request, [this] {
            return flushDeadlineSet_.load() && Clock::now().time_since_epoch().count() >= flushDeadline_.load();
        });
        posted = true;
    }
    onAnswer(answer, posted);
}

void Uploader::onAnswer(const UploadAnswer& answer, bool posted) {
    const uint64_t id = current_ ? current_->id : 0;
    const size_t records = current_ ? current_->records : 0;
    UploadCounters& c = counters_;
    switch (answer.kind) {
    case AnswerKind::kDelivered: {
        lxfb::upload::BatchAck ack;
        const bool parsed = ack.ParseFromString(answer.body);
        spool_.acknowledge(records);
        ++c.batchesDelivered;
        c.recordsDelivered += records;
        if (parsed) c.recordsDuplicate += ack.duplicates();
        failures_ = 0;
        serverFailing_.store(false);
        current_.reset();
        LXFB_LOG(kLogInfo, 0,
                 "batch %" PRIu64 " delivered: %zu records, HTTP %ld (stored %u, duplicates %u); delivered %" PRIu64
                 " batches, %" PRIu64 " records",
                 id, records, answer.httpStatus, parsed ? ack.stored() : 0u, parsed ? ack.duplicates() : 0u,
                 c.batchesDelivered, c.recordsDelivered);
        return;
    }
    case AnswerKind::kDrop:
        spool_.acknowledge(records);
        ++c.batchesDropped;
        c.recordsDropped += records;
        failures_ = 0;
        serverFailing_.store(false);
        current_.reset();
        LXFB_LOG(kLogError, static_cast<int>(answer.httpStatus),
                 "batch %" PRIu64 " dropped: HTTP %ld refuses its %zu records for good; dropped %" PRIu64
                 " batches, %" PRIu64 " records",
                 id, answer.httpStatus, records, c.batchesDropped, c.recordsDropped);
        return;
    case AnswerKind::kRetry:
        break;
    }
    ++failures_;
    ++c.retries;
    const long status = answer.httpStatus;
    serverFailing_.store(posted && (status == 0 || status == 408 || status == 429 || status >= 500));
    if (answer.httpStatus == 0) ++c.networkErrors;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Millis delay = scaled(retryDelay(failures_, unit(random_), answer.retryAfterSeconds));
    retryAt_ = Clock::now() + delay;
    if (answer.httpStatus == 0)
        LXFB_LOG(kLogWarning, 0,
                 "batch %" PRIu64 " not delivered: %s; attempt %d failed, next in %lld ms; %" PRIu64
                 " retries, %" PRIu64 " network errors",
                 id, answer.detail.c_str(), failures_, static_cast<long long>(delay.count()), c.retries,
                 c.networkErrors);
    else
        LXFB_LOG(kLogWarning, static_cast<int>(answer.httpStatus),
                 "batch %" PRIu64 " not delivered: HTTP %ld; attempt %d failed, next in %lld ms; %" PRIu64 " retries",
                 id, answer.httpStatus, failures_, static_cast<long long>(delay.count()), c.retries);
}

void Uploader::run() {
    for (;;) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mu_);
            woken_ = false;
            stopping = stopping_;
        }
        const ContextOptions options = options_();
        const Clock::time_point now = Clock::now();
        if (stopping) {
            if (flushGivenUp(now)) break;
            if (!current_ && !prepareBatch(options)) break;
            attempt(options);
            continue;
        }
        Clock::time_point wakeAt = Clock::time_point::max();
        if (current_) {
            if (now >= retryAt_) {
                attempt(options);
                continue;
            }
            wakeAt = retryAt_;
        } else if (batchDue(options, now, &wakeAt)) {
            if (prepareBatch(options)) attempt(options);
            continue;
        }
        std::unique_lock<std::mutex> lock(mu_);
        if (wakeAt == Clock::time_point::max())
            cv_.wait(lock, [&] { return woken_ || stopping_; });
        else
            cv_.wait_until(lock, wakeAt, [&] { return woken_ || stopping_; });
    }
    const UploadCounters& c = counters_;
    LXFB_LOG(kLogInfo, 0,
             "upload stopped: delivered %" PRIu64 " batches (%" PRIu64 " records, %" PRIu64
             " duplicates), dropped %" PRIu64 " batches (%" PRIu64 " records), %" PRIu64 " retries (%" PRIu64
             " network errors), %zu records left in the spool",
             c.batchesDelivered, c.recordsDelivered, c.recordsDuplicate, c.batchesDropped, c.recordsDropped, c.retries,
             c.networkErrors, spool_.summary().records);
}

}  // namespace lxfb
