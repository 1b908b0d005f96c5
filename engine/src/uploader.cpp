/*
 * Moves records from the spool to the server on one background thread and acknowledges them once
 * their fate is settled. In each pass of run(), takeNew() collects unread records in pending_,
 * prepareRequest() turns due ones into current_, attempt() posts it, and onAnswer() finishes,
 * splits or reschedules it. No new request is formed while current_ is set, so records are
 * acknowledged in the order they were taken. Accepting threads share only atomics and the flags
 * under mu_ with this thread. stopAndFlush() makes the same loop send without waiting until
 * nothing is left or it gives up.
 */
#include "uploader.h"

#include <algorithm>
#include <cinttypes>

#include "batch_body.h"
#include "errors.h"
#include "log.h"
#include "lxfb_upload.pb.h"

#define LXFB_LOG_MODULE "upload"

namespace lxfb {

// Needs at least one batch, as front() and back() of an empty vector are undefined. Batches 7, 8
// and 9 give "batches 7-9".
std::string Uploader::Request::label() const {
    if (batches.size() == 1) return "batch " + std::to_string(batches.front().id);
    return "batches " + std::to_string(batches.front().id) + "-" +
           std::to_string(batches.back().id);
}

// Starts no thread; that is left to start(). The spool and the id counter are kept by reference
// and must outlive this object.
Uploader::Uploader(Spool& spool, DurableCounter& batchIds, std::unique_ptr<Transport> transport,
                   OptionsSnapshot options, std::string statusDir, uint64_t streamId)
    : spool_(spool),
      batchIds_(batchIds),
      options_(std::move(options)),
      transport_(std::move(transport)),
      random_(std::random_device{}()),
      status_(std::move(statusDir), streamId) {}

// Destroying a joinable std::thread terminates the process, so a thread still running is ended
// here. The zero bound makes the deadline pass at once: no further attempt begins, and the abort
// check of a running post answers true.
Uploader::~Uploader() {
    if (thread_.joinable()) stopAndFlush(Millis(0));
}

void Uploader::start() { thread_ = std::thread(&Uploader::run, this); }

// The flag is set under mu_, so it cannot slip in between run()'s check of its wait condition and
// the wait itself, where the notification would be lost.
void Uploader::wake() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        woken_ = true;
    }
    cv_.notify_one();
}

void Uploader::recordAccepted(const Spool::Unread& unread) {
    // Pairs with run(): it sets idle_ and then looks for unread records.
    if (!idle_.load()) return;
    const size_t held = heldRecords_.load();
    const size_t records = held + unread.records;
    const size_t bytes = heldBytes_.load() + unread.payloadBytes;
    // The first record must wake the thread when nothing is held, because it may be sleeping
    // without a batch timer; that pass sets one. Later records matter only when they reach a
    // limit: with dueEntries_ at 10 and 7 held, 2 unread stay quiet and 3 wake it.
    if ((unread.first && held == 0) || dueAtOnce_.load() || records >= dueEntries_.load() ||
        bytes >= dueBytes_.load())
        wake();
}

void Uploader::stopAndFlush(Millis bound) {
    // The deadline goes in before its flag, since the abort check in attempt() reads the flag
    // first. The other way round, it could meet the initial deadline of 0 and cut off a transfer
    // at once.
    flushDeadline_.store((Clock::now() + bound).time_since_epoch().count());
    flushDeadlineSet_.store(true);
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// A deadline equal to `now` has passed. retryAt_ counts only while failures_ is above 0; if the
// retry is already due, the flush still makes that attempt.
bool Uploader::flushGivenUp(Clock::time_point now) const {
    if (now.time_since_epoch().count() >= flushDeadline_.load()) return true;
    // A server that just failed gets no further attempt while stopping.
    return failures_ > 0 && now < retryAt_;
}

void Uploader::publishThresholds(const ContextOptions& options) {
    // Stored only when changed: the accepting threads read this line.
    const auto entries = static_cast<size_t>(options.batch.entries);
    const auto bytes = static_cast<size_t>(options.batch.bytes);
    // With a zero interval no record waits for company, so recordAccepted() wakes a sleeping
    // thread for every one.
    const bool atOnce = options.batch.interval.count() == 0;
    if (dueEntries_.load() != entries) dueEntries_.store(entries);
    if (dueBytes_.load() != bytes) dueBytes_.store(bytes);
    if (dueAtOnce_.load() != atOnce) dueAtOnce_.store(atOnce);
}

// The size before the call marks where the new records begin, so only those are added to the byte
// total and the figures.
void Uploader::takeNew() {
    const size_t before = pending_.size();
    spool_.takeNew(&pending_);
    DeliveryFigures& figures = status_.figures();
    for (size_t i = before; i < pending_.size(); ++i) {
        pendingBytes_ += pending_[i].payloadSize;
        ++(pending_[i].recovered ? figures.earlierPending : figures.accepted);
    }
    if (pending_.size() != before) status_.touch();
    // Counts pending_ alone, not the records in current_, because recordAccepted() measures how
    // full the next batch is.
    heldRecords_.store(pending_.size());
    heldBytes_.store(pendingBytes_);
}

// *dueAt gets a real time only when records are waiting for their timer; otherwise it stays at
// max(), meaning there is nothing to wait for. Recovered records at the front are due without
// waiting for a limit or the interval.
bool Uploader::batchDue(const ContextOptions& options, Clock::time_point now,
                        Clock::time_point* dueAt) const {
    *dueAt = Clock::time_point::max();
    if (pending_.empty()) return false;
    const SpooledRecord& front = pending_.front();
    if (front.recovered || pending_.size() >= static_cast<size_t>(options.batch.entries) ||
        pendingBytes_ >= static_cast<size_t>(options.batch.bytes))
        return true;
    const Clock::time_point due = front.acceptedAt + scaled(options.batch.interval);
    if (now >= due) return true;
    *dueAt = due;
    return false;
}

// Returns false, with pending_ unchanged, when no batch is due. Call it only while current_ is
// empty, as it overwrites current_.
bool Uploader::prepareRequest(const ContextOptions& options, bool flush, Clock::time_point now) {
    const size_t entries = static_cast<size_t>(options.batch.entries);
    const size_t poolBytes = static_cast<size_t>(options.batch.bytes);
    const Millis interval = scaled(options.batch.interval);
    Request request;
    request.guid = options.guid;
    size_t requestBytes = 0;
    // The byte bound is tested before a batch is added, so the last one may overshoot it: at
    // 1,000,000 bytes, below 1,048,576, another batch still joins.
    while (!pending_.empty() && request.batches.size() < kMaxBatchesPerRequest &&
           (request.batches.empty() || requestBytes < kMaxRequestRecordBytes)) {
        // One batch: up to `entries` records, closed by the record that
        // reaches `poolBytes`.
        size_t count = 0;
        size_t bytes = 0;
        // The record that crosses the limit is included. With a limit of 51200 and records of
        // 20000 bytes, the sums are 20000, 40000 and 60000, so the batch closes with three.
        while (count < pending_.size() && count < entries && bytes < poolBytes)
            bytes += pending_[count++].payloadSize;
        const SpooledRecord& first = pending_.front();
        const bool full = count == entries || bytes >= poolBytes;
        // A partly filled batch stays in pending_ until its first record's interval is over,
        // unless flushing or recovered. Breaking off before an id is reserved means a waiting
        // batch uses none up.
        if (!full && !flush && !first.recovered && now < first.acceptedAt + interval) break;
        BatchPart part;
        if (batchIds_.next(&part.id) != kOk) {
            // The id only labels the batch in the server's answer and log.
            part.id =
                static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
            LXFB_LOG(kLogWarning, kErrDiskWrite, "cannot reserve a batch id, using %" PRIu64,
                     part.id);
        }
        // Half-open ranges into the shared record vector: batches of 10 and 4 records become [0,
        // 10) and [10, 14).
        part.begin = request.records.size();
        for (size_t i = 0; i < count; ++i) {
            // Summed for finish(), which passes the total to the spool with the acknowledgement.
            request.frameBytes += pending_.front().frameBytes;
            request.records.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        part.end = request.records.size();
        request.batches.push_back(part);
        pendingBytes_ -= bytes;
        requestBytes += bytes;
    }
    heldRecords_.store(pending_.size());
    heldBytes_.store(pendingBytes_);
    if (request.batches.empty()) return false;
    // A failed encoding leaves the body empty. The request becomes current_ all the same, since
    // its records have already left pending_, and attempt() reports the failure instead of
    // posting.
    encode(&request);
    current_ = std::move(request);
    return true;
}

// Works in two passes, sizes first and then bytes, because writeBatch() receives no end of buffer.
// batchBytes() must therefore match what writeBatch() writes.
bool Uploader::encode(Request* request) {
    const SpooledRecord* records = request->records.data();
    size_t bytes = 0;
    for (const BatchPart& part : request->batches)
        bytes += batchBytes(request->guid, part.id, records + part.begin, part.end - part.begin);
    // The buffer only grows: written over, never cleared.
    if (batches_.size() < bytes) batches_.resize(bytes);
    char* at = &batches_[0];
    for (const BatchPart& part : request->batches)
        at = writeBatch(request->guid, part.id, records + part.begin, part.end - part.begin, at);
    // The length is passed explicitly because batches_ may be longer than this body, with bytes of
    // an earlier, larger one behind it.
    if (!compressor_.compress(batches_.data(), bytes, &request->body)) request->body.clear();
    return !request->body.empty();
}

void Uploader::attempt(const ContextOptions& options) {
    UploadAnswer answer;
    bool posted = false;
    if (current_->body.empty()) {
        answer.detail = "cannot compress the batch";
    } else if (options.server.host.empty() || options.server.port == 0) {
        answer.detail = "no server configured";
    } else {
        // Server, certificate and proxy come from the current options, so a change applies to the
        // next retry. The GUID comes from the request, because the body was encoded with it.
        const UploadRequest request{options.server, options.clientCertPem, options.proxy,
                                    current_->guid, current_->body};
        answer = transport_->post(request, [this] {
            return flushDeadlineSet_.load() &&
                   Clock::now().time_since_epoch().count() >= flushDeadline_.load();
        });
        posted = true;
    }
    onAnswer(answer, posted);
}

// `request` is *current_ itself, so everything needed from it must be read before
// current_.reset().
void Uploader::finish(Request& request, bool delivered, long httpStatus) {
    spool_.acknowledge(request.records.back(), request.records.size(), request.frameBytes);
    uint64_t earlier = 0;
    for (const SpooledRecord& record : request.records) earlier += record.recovered;
    // The figure is unsigned; min() keeps the subtraction from wrapping below zero.
    status_.figures().earlierPending -= std::min(earlier, status_.figures().earlierPending);
    // Recovered records are left out here, as takeNew() never counted them as accepted: of 10
    // records with 4 recovered, 6 are reported.
    status_.recordsLeft(request.records.size() - earlier, delivered, httpStatus);
    if (earlier > 0) status_.touch();
    failures_ = 0;
    current_.reset();
    // The remaining parts of a split request go ahead of pending_, which holds later records.
    if (!split_.empty()) {
        current_ = std::move(split_.front());
        split_.pop_front();
    }
}

void Uploader::onAnswer(const UploadAnswer& answer, bool posted) {
    Request& request = *current_;
    const std::string label = request.label();
    const size_t records = request.records.size();
    UploadCounters& c = counters_;
    switch (answer.kind) {
    case AnswerKind::kDelivered: {
        lxfb::upload::BatchAck ack;
        // The HTTP status alone decides delivery. An unreadable acknowledgement costs only the
        // stored and duplicate numbers.
        const bool parsed = ack.ParseFromString(answer.body);
        c.batchesDelivered += request.batches.size();
        c.recordsDelivered += records;
        if (parsed) c.recordsDuplicate += ack.duplicates();
        LXFB_LOG(
            kLogInfo, 0,
            "%s delivered: %zu records, HTTP %ld (stored %u, duplicates %u); delivered %" PRIu64
            " batches, %" PRIu64 " records",
            label.c_str(), records, answer.httpStatus, parsed ? ack.stored() : 0u,
            parsed ? ack.duplicates() : 0u, c.batchesDelivered, c.recordsDelivered);
        finish(request, true, answer.httpStatus);
        return;
    }
    case AnswerKind::kDrop:
        if (request.batches.size() > 1) {
            // One batch the server can never take must not cost the others:
            // they are tried one per request.
            LXFB_LOG(kLogWarning, static_cast<int>(answer.httpStatus),
                     "%s refused with HTTP %ld; trying them one batch per request", label.c_str(),
                     answer.httpStatus);
            std::deque<Request> parts;
            for (const BatchPart& part : request.batches) {
                Request single;
                single.guid = request.guid;
                for (size_t i = part.begin; i < part.end; ++i) {
                    single.frameBytes += request.records[i].frameBytes;
                    single.records.push_back(request.records[i]);
                }
                // The id is kept but the range starts anew, since the records were copied into a
                // vector of their own: [10, 14) becomes [0, 4).
                single.batches.push_back({part.id, 0, single.records.size()});
                encode(&single);
                parts.push_back(std::move(single));
            }
            // Pushing to the front in reverse keeps the order: parts 7, 8, 9 go in as 9, 8, 7, and
            // 7 is tried first.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                split_.push_front(std::move(*it));
            // This destroys the refused request, so `request` must not be used afterwards. Nothing
            // has been acknowledged yet; each part does that in its own finish().
            current_ = std::move(split_.front());
            split_.pop_front();
            return;
        }
        ++c.batchesDropped;
        c.recordsDropped += records;
        LXFB_LOG(kLogError, static_cast<int>(answer.httpStatus),
                 "%s dropped: HTTP %ld refuses its %zu records for good; dropped %" PRIu64
                 " batches, %" PRIu64 " records",
                 label.c_str(), answer.httpStatus, records, c.batchesDropped, c.recordsDropped);
        // A batch refused for good is acknowledged like a delivered one; otherwise it would hold
        // up everything behind it.
        finish(request, false, answer.httpStatus);
        return;
    case AnswerKind::kRetry:
        break;
    }
    (void)posted;
    ++failures_;
    ++c.retries;
    if (answer.httpStatus == 0) ++c.networkErrors;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // By the rule in upload_policy.h, the fourth failure in a row gives 8 s, so a wait of 4 to 8
    // s; with the server unreachable the 5 s ceiling makes that 2.5 to 5 s. Scaling comes last
    // because retryDelay() returns an unscaled value.
    const Millis delay =
        scaled(retryDelay(failures_, unit(random_), answer.retryAfterSeconds,
                          answer.unreachable ? kMaxUnreachableRetryDelay : kMaxRetryDelay));
    // Counted from the end of the attempt, so a slow failure does not use up its own delay.
    retryAt_ = Clock::now() + delay;
    status_.attemptFailed(answer.httpStatus == 0 ? answer.detail
                                                 : "HTTP " + std::to_string(answer.httpStatus));
    if (answer.httpStatus == 0)
        LXFB_LOG(kLogWarning, 0,
                 "%s not delivered: %s; attempt %d failed, next in %lld ms; %" PRIu64
                 " retries, %" PRIu64 " network errors",
                 label.c_str(), answer.detail.c_str(), failures_,
                 static_cast<long long>(delay.count()), c.retries, c.networkErrors);
    else
        LXFB_LOG(kLogWarning, static_cast<int>(answer.httpStatus),
                 "%s not delivered: HTTP %ld; attempt %d failed, next in %lld ms; %" PRIu64
                 " retries",
                 label.c_str(), answer.httpStatus, failures_, static_cast<long long>(delay.count()),
                 c.retries);
}

void Uploader::run() {
    for (;;) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Cleared before takeNew(), so a wake-up arriving during this pass stays set and
            // prevents the next sleep.
            woken_ = false;
            stopping = stopping_;
        }
        // One snapshot serves the whole pass, so thresholds, batching and posting agree with each
        // other.
        const ContextOptions options = options_();
        publishThresholds(options);
        takeNew();
        const Clock::time_point now = Clock::now();
        if (stopping) {
            if (flushGivenUp(now)) break;
            // A request already under way is sent before new ones are formed. With flush set,
            // forming fails only when pending_ is empty, which ends the loop.
            if (!current_ && !prepareRequest(options, true, now)) break;
            attempt(options);
            continue;
        }
        Clock::time_point wakeAt = Clock::time_point::max();
        // While a request waits for its retry, newer records just gather in pending_.
        if (current_) {
            if (now >= retryAt_) {
                attempt(options);
                continue;
            }
            wakeAt = retryAt_;
        } else if (batchDue(options, now, &wakeAt)) {
            if (prepareRequest(options, false, now)) {
                attempt(options);
                continue;
            }
            // Due by its first record's timer, yet nothing formed: look again soon.
            wakeAt = now + Millis(1);
        }
        Clock::time_point statusDue;
        status_.publish(now, false, &statusDue);
        // The sleep ends at whichever comes first, the upload timer or the next status
        // publication.
        wakeAt = std::min(wakeAt, statusDue);
        std::unique_lock<std::mutex> lock(mu_);
        idle_.store(true);
        // A record placed before idle_ was set is seen here; one after it
        // finds idle_ set and wakes this thread.
        const bool unread = spool_.unreadRecords() > 0;
        if (!unread && !woken_ && !stopping_) {
            // max() stands for no timer at all, so the thread waits for a notification instead of
            // a point in time.
            if (wakeAt == Clock::time_point::max())
                cv_.wait(lock, [&] { return woken_ || stopping_; });
            else cv_.wait_until(lock, wakeAt, [&] { return woken_ || stopping_; });
        }
        idle_.store(false);
        lock.unlock();
        // Placed records still being written: let their writers finish.
        if (unread) std::this_thread::yield();
    }
    // The loop has ended, so this last publication shows the thread as no longer running.
    status_.figures().running = false;
    status_.touch();
    Clock::time_point unused;
    status_.publish(Clock::now(), true, &unused);
    // Logged from the upload thread, which alone updates these counters, so no lock is needed.
    const UploadCounters& c = counters_;
    const TransportCounters& t = transport_->counters();
    LXFB_LOG(kLogInfo, 0,
             "upload stopped: delivered %" PRIu64 " batches (%" PRIu64 " records, %" PRIu64
             " duplicates), dropped %" PRIu64 " batches (%" PRIu64 " records), %" PRIu64
             " retries (%" PRIu64 " network errors), %" PRIu64 " connections (%" PRIu64
             " TLS sessions resumed), %zu records left in the spool"
             " (%zu records, %zu bytes and %zu segment files lost to damage found at its recovery)",
             c.batchesDelivered, c.recordsDelivered, c.recordsDuplicate, c.batchesDropped,
             c.recordsDropped, c.retries, c.networkErrors, t.connections, t.resumed,
             spool_.pendingRecords(), spool_.losses().records, spool_.losses().bytes,
             spool_.losses().segments);
}

}  // namespace lxfb
