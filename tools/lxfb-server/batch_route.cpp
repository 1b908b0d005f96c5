/*
 * Answers batch uploads in two steps: the head is checked before the body is read, then the whole
 * body is decoded and its records go to the store. Admit reserves the declared length in the
 * shared budget and puts the charge and the gzip flag into a BatchAdmission. Handle needs that
 * same admission, because the decoder works with both. The batch message and the decoder belong to
 * the thread and are reused by its later requests.
 */
#include "batch_route.h"

#include "batch_body_decoder.h"

namespace lxfb_server {
namespace {

// How long a client should wait when the server holds too much memory.
constexpr const char* kBusyRetryAfterSeconds = "1";
// 1048576 bytes. Once a batch that decoded to more than this has been stored, Handle gives the
// thread a fresh message in place of the grown one.
constexpr size_t kKeptBatchBytes = 1u << 20;

BatchAdmission Refuse(int status, const std::string& text) {
  BatchAdmission admission;
  // A body left unread on the wire makes the connection layer close.
  admission.refusal = TextAnswer(status, text);
  return admission;
}

// One batch message per worker thread, reused: parsing into it again keeps
// the records and strings it allocated before.
lxfb::upload::Batch& WorkerBatch() {
  thread_local lxfb::upload::Batch batch;
  return batch;
}

BatchDecoder& WorkerDecoder() {
  thread_local BatchDecoder decoder;
  return decoder;
}

}  // namespace

// The budget is charged last, so a request refused for its method, path, length or encoding
// reserves nothing.
BatchAdmission BatchRoute::Admit(const BatchRequestHead& head) {
  if (head.method != "POST" || head.path != kBatchPath) return Refuse(404, "not found");
  // Only a declared length can be checked before reading.
  if (head.chunked || !head.content_length) return Refuse(411, "request refused");
  const std::string& encoding = head.content_encoding;
  if (!encoding.empty() && encoding != "gzip" && encoding != "identity") {
    return Refuse(415, "request refused");
  }
  // A length equal to the limit still passes. For gzip this is the compressed size; the decoder
  // gets its own limits in Handle.
  if (*head.content_length > context_.options.max_request_bytes) {
    return Refuse(413, "request refused");
  }
  BatchAdmission admission;
  admission.gzip = encoding == "gzip";
  admission.charge = context_.budget.Charge();
  if (!admission.charge.Grow(static_cast<size_t>(*head.content_length))) {
    BatchAdmission busy = Refuse(503, "server is busy");
    busy.refusal->headers.emplace_back("Retry-After", kBusyRetryAfterSeconds);
    return busy;
  }
  return admission;
}

HttpAnswer BatchRoute::Handle(const std::string& body, BatchAdmission& admission,
                              const std::string& client_subject) {
  const ServeOptions& options = context_.options;
  // This comes before decoding, so a request failed on purpose stores nothing.
  const int injected = context_.failures.StatusAt(FailureWindow::Clock::now());
  if (injected != 0) {
    HttpAnswer answer = TextAnswer(injected, "failing on purpose");
    if (options.retry_after_s >= 0) {
      answer.headers.emplace_back("Retry-After", std::to_string(options.retry_after_s));
    }
    return answer;
  }
  lxfb::upload::Batch& batch = WorkerBatch();
  BatchDecoder& decoder = WorkerDecoder();
  const DecodeLimits limits{options.max_batch_bytes, options.max_record_bytes};
  const DecodeResult decoded = decoder.Decode(body, admission.gzip, limits, &admission.charge, batch);
  // Done ahead of the switch, so that the returns for refused bodies do not skip it.
  decoder.Trim();
  HttpAnswer answer;
  switch (decoded.status) {
    case DecodeStatus::kOk:
      break;
    case DecodeStatus::kMalformed:
      return TextAnswer(400, decoded.reason);
    case DecodeStatus::kTooLarge:
      return TextAnswer(413, decoded.reason);
    case DecodeStatus::kOverBudget:
      answer = TextAnswer(503, decoded.reason);
      answer.headers.emplace_back("Retry-After", kBusyRetryAfterSeconds);
      return answer;
  }
  const UploadReply reply = context_.uploads.StoreBatch(batch, client_subject);
  answer.status = reply.status;
  answer.content_type = reply.content_type;
  answer.body = reply.body;
  answer.records = static_cast<size_t>(batch.records_size());
  answer.guid = batch.guid();
  answer.batch_bytes = decoded.batch_bytes;
  // Microseconds become seconds, so 2500 is observed as 0.0025. The time is recorded whatever
  // status the store replied with, but batches are counted only for a 200.
  context_.metrics.ObserveCommit(static_cast<double>(reply.commit_micros) / 1e6);
  if (reply.status == 200) {
    answer.stored = reply.stored;
    answer.duplicates = reply.duplicates;
    context_.metrics.CountBatch(reply.stored, reply.duplicates, body.size(), decoded.batch_bytes);
  }
  // This has to follow the last use of batch, since the answer takes its GUID and record count
  // from it. Clearing the message would keep its allocations; assigning a new one lets them go.
  if (decoded.batch_bytes > kKeptBatchBytes) batch = lxfb::upload::Batch();
  return answer;
}

}  // namespace lxfb_server
