/*
 * Stamps a decoded batch with the wall-clock time and passes it to the store; once the store has a
 * result, a separate step turns that into an HTTP status and body. The second step uses only the
 * batch and its result, not the service's state.
 */
#include "ingest/upload_service.h"

#include <chrono>

namespace lxfb_server {
namespace {

int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Maps a failed transaction to the status that tells the engine whether a
// retry can help.
int StatusOf(StoreResult::Outcome outcome) {
    switch (outcome) {
    case StoreResult::Outcome::kBusy:
        return 503;
    case StoreResult::Outcome::kTooBig:
        return 413;
    case StoreResult::Outcome::kForbidden:
        return 403;
    // ReplyTo handles kCommitted before calling this, so what lands here is some other failure.
    default:
        return 500;
    }
}

}  // namespace

void UploadService::Submit(PendingBatch& pending) {
    pending.received_unix_ms = NowUnixMs();
    store_.Submit(pending);
}

UploadReply UploadService::ReplyTo(const lxfb::upload::Batch& batch, const StoreResult& result) {
    UploadReply reply;
    // Copied before the outcome is checked, so refused batches report their commit time too.
    reply.commit_micros = result.commit_micros;
    if (result.outcome != StoreResult::Outcome::kCommitted) {
        reply.status = StatusOf(result.outcome);
        reply.body = "not stored: " + result.error + "\n";
        return reply;
    }
    lxfb::upload::BatchAck ack;
    ack.set_batch_id(batch.batch_id());
    ack.set_stored(result.stored);
    ack.set_duplicates(result.duplicates);
    reply.status = 200;
    reply.content_type = "application/x-protobuf";
    reply.body = ack.SerializeAsString();
    reply.stored = result.stored;
    reply.duplicates = result.duplicates;
    return reply;
}

}  // namespace lxfb_server
