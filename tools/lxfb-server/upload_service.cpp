#include "upload_service.h"

#include <chrono>

#include "batch_decoder.h"

namespace lxfb_server {
namespace {

int64_t NowUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

UploadReply TextReply(int status, const std::string& text) {
  UploadReply reply;
  reply.status = status;
  reply.body = text + "\n";
  return reply;
}

// Maps a failed transaction to the status that tells the engine whether a
// retry can help.
int StatusOf(StoreResult::Outcome outcome) {
  switch (outcome) {
    case StoreResult::Outcome::kBusy:
      return 503;
    case StoreResult::Outcome::kTooBig:
      return 413;
    // kCommitted would land here too, but ReplyTo asks for a status only after ruling it out.
    default:
      return 500;
  }
}

}  // namespace

UploadReply UploadService::HandleBatch(const std::string& body,
                                       const std::string& client_subject) {
  lxfb::upload::Batch batch;
  const std::string refused = DecodeBatch(body, batch);
  if (!refused.empty()) return TextReply(400, refused);

  const StoreResult result = store_.Store(batch, client_subject, NowUnixMs());
  if (result.outcome != StoreResult::Outcome::kCommitted) {
    return TextReply(StatusOf(result.outcome), "not stored: " + result.error);
  }
  lxfb::upload::BatchAck ack;
  ack.set_batch_id(batch.batch_id());
  ack.set_stored(result.stored);
  ack.set_duplicates(result.duplicates);
  UploadReply reply;
  reply.status = 200;
  reply.content_type = "application/x-protobuf";
  reply.body = ack.SerializeAsString();
  reply.stored = result.stored;
  reply.duplicates = result.duplicates;
  return reply;
}

}  // namespace lxfb_server
