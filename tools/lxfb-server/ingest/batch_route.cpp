#include "ingest/batch_route.h"

#include "ingest/foreign_guid_log.h"

#include <algorithm>
#include <utility>

namespace lxfb_server {
namespace {

// How long a client should wait when the server holds too much memory.
constexpr const char* kBusyRetryAfterSeconds = "1";

// The largest body decoded on the connection's thread, on the wire and once
// ungzipped: a batch of the fleet's size (a few KiB) takes microseconds, so
// a hand-off to a worker and back would cost more than the work; a large
// one must not hold up the loop's other connections for long.
constexpr size_t kInlineBodyBytes = 64u << 10;
constexpr size_t kInlineBatchBytes = 1u << 20;

BatchAdmission Refuse(int status, const std::string& text) {
    BatchAdmission admission;
    // A body left unread on the wire makes the connection layer close.
    admission.refusal = TextAnswer(status, text);
    return admission;
}

}  // namespace

BatchAdmission BatchRoute::Admit(const BatchRequestHead& head) {
    if (head.method != "POST" || head.path != kBatchPath) return Refuse(404, "not found");
    // Only a declared length can be checked before reading.
    if (head.chunked || !head.content_length) return Refuse(411, "request refused");
    const std::string_view encoding = head.content_encoding;
    if (!encoding.empty() && encoding != "gzip" && encoding != "identity") {
        return Refuse(415, "request refused");
    }
    if (*head.content_length > context_.options.max_request_bytes) {
        return Refuse(413, "request refused");
    }
    BatchAdmission admission;
    admission.gzip = encoding == "gzip";
    admission.charge = context_.budget.Charge();
    if (!admission.charge.Grow(static_cast<size_t>(*head.content_length))) {
        BatchAdmission busy = Refuse(503, "server is busy");
        busy.refusal->headers.emplace_back("Retry-After", kBusyRetryAfterSeconds);
        context_.metrics.CountUnavailable(Unavailable::kMemoryBudget);
        return busy;
    }
    return admission;
}

bool BatchRoute::Injected(BatchJob& job) const {
    const int injected = context_.failures.StatusAt(FailureWindow::Clock::now());
    if (injected == 0) return false;
    job.refusal = TextAnswer(injected, "failing on purpose");
    if (injected == 503) context_.metrics.CountUnavailable(Unavailable::kInjected);
    if (context_.options.retry_after_s >= 0) {
        job.refusal->headers.emplace_back("Retry-After",
                                          std::to_string(context_.options.retry_after_s));
    }
    return true;
}

BatchRoute::Decoded BatchRoute::Decode(BatchJob& job, bool on_loop) {
    const ServeOptions& options = context_.options;
    DecodeLimits limits{options.max_batch_bytes, options.max_record_bytes};
    if (on_loop) {
        if (job.body.size() > kInlineBodyBytes) return Decoded::kLeftForWorker;
        limits.max_batch_bytes = std::min(limits.max_batch_bytes, kInlineBatchBytes);
    }
    if (!job.buffers) job.buffers = context_.decode_buffers.Take();
    const size_t charged = job.admission.charge.bytes();
    job.decoded = job.buffers->decoder.Decode(job.body, job.admission.gzip, limits,
                                              &job.admission.charge, job.buffers->batch);
    switch (job.decoded.status) {
    case DecodeStatus::kOk:
        return Decoded::kReady;
    case DecodeStatus::kMalformed:
        job.refusal = TextAnswer(400, job.decoded.reason);
        return Decoded::kRefused;
    case DecodeStatus::kTooLarge:
        if (on_loop && job.decoded.over_batch_limit &&
            limits.max_batch_bytes < options.max_batch_bytes) {
            job.admission.charge.ShrinkTo(charged);
            return Decoded::kLeftForWorker;
        }
        job.refusal = TextAnswer(413, job.decoded.reason);
        return Decoded::kRefused;
    case DecodeStatus::kOverBudget:
        job.refusal = TextAnswer(503, job.decoded.reason);
        job.refusal->headers.emplace_back("Retry-After", kBusyRetryAfterSeconds);
        context_.metrics.CountUnavailable(Unavailable::kMemoryBudget);
        return Decoded::kRefused;
    }
    return Decoded::kRefused;
}

void BatchRoute::Store(BatchJob& job, const std::string& client_subject,
                       const std::string& client_identity) {
    job.pending.batch = &job.buffers->batch;
    job.pending.client_subject = &client_subject;
    job.pending.client_identity = &client_identity;
    context_.uploads.Submit(job.pending);
}

HttpAnswer BatchRoute::Finish(BatchJob& job) {
    HttpAnswer answer;
    if (job.refusal) {
        answer = std::move(*job.refusal);
        job.refusal.reset();
    } else {
        const lxfb::upload::Batch& batch = job.buffers->batch;
        const StoreResult& result = job.pending.result;
        UploadReply reply = UploadService::ReplyTo(batch, result);
        answer.status = reply.status;
        answer.content_type = std::move(reply.content_type);
        answer.body = std::move(reply.body);
        answer.records = static_cast<size_t>(batch.records_size());
        answer.guid = batch.guid();
        answer.batch_bytes = job.decoded.batch_bytes;
        context_.metrics.ObserveCommit(static_cast<double>(reply.commit_micros) / 1e6);
        if (result.outcome == StoreResult::Outcome::kForbidden) {
            context_.metrics.CountGuidOwnerRefusal();
            ForeignGuidLog::Shared().Report(batch.guid(), IdentityOf(job.pending), result.owner);
        }
        if (reply.status == 503) {
            // The store cannot take it now (the database is down or restarting);
            // the client tries again after the pause it is given.
            answer.headers.emplace_back("Retry-After", kBusyRetryAfterSeconds);
            context_.metrics.CountUnavailable(Unavailable::kDatabase);
        }
        if (reply.status == 200) {
            answer.stored = reply.stored;
            answer.duplicates = reply.duplicates;
            context_.metrics.CountBatch(reply.stored, reply.duplicates, job.body.size(),
                                        job.decoded.batch_bytes);
        }
    }
    // Memory goes back before the answer waits for the connection; a message
    // a refused body was parsed into may hold anything, and is not kept.
    if (job.decoded.status != DecodeStatus::kOk) job.buffers.reset();
    context_.decode_buffers.Give(std::move(job.buffers), job.decoded.batch_bytes);
    job.pending.result = StoreResult();
    job.decoded = DecodeResult();
    std::string().swap(job.body);
    job.admission = BatchAdmission();
    return answer;
}

}  // namespace lxfb_server
