#ifndef LXFB_SERVER_BATCH_ROUTE_H
#define LXFB_SERVER_BATCH_ROUTE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ingest/batch_body_decoder.h"
#include "ingest/decode_buffers.h"
#include "http/http_answer.h"
#include "http/inflight_budget.h"
#include "store/record_store.h"
#include "http/server_context.h"

namespace lxfb_server {

constexpr const char* kBatchPath = "/lxfb/v1/batches";

// The head of an upload request, as far as the route looks at it; the views
// point into the request and live as long as its head.
struct BatchRequestHead {
    std::string_view method;
    std::string_view path;  // without a query
    std::optional<uint64_t> content_length;
    bool chunked = false;  // any Transfer-Encoding
    std::string_view content_encoding;
};

// An admitted request: its body may be read, charged to the budget.
struct BatchAdmission {
    std::optional<HttpAnswer> refusal;  // answer this (and close) instead
    BudgetCharge charge;
    bool gzip = false;
};

// One request's batch from its body to its answer. Its connection owns it;
// while a worker decodes it or the store holds its batch, nothing else
// touches it.
struct BatchJob {
    std::string body;
    BatchAdmission admission;
    std::unique_ptr<DecodeBuffers> buffers;  // taken for decoding, given back with the answer
    DecodeResult decoded;
    std::optional<HttpAnswer> refusal;  // answered instead of storing
    PendingBatch pending;               // `done` is the connection's
};

// POST /lxfb/v1/batches: the checks on the head, decoding, then storing
// without a thread waiting for the commit.
class BatchRoute {
public:
    enum class Decoded { kReady, kRefused, kLeftForWorker };

    explicit BatchRoute(ServerContext& context) : context_(context) {}

    // Called on the connection's thread before the body is read.
    BatchAdmission Admit(const BatchRequestHead& head);

    // Sets job.refusal to the answer of --fail-status while it is in force.
    bool Injected(BatchJob& job) const;
    // Decodes the body into job.buffers->batch, or sets job.refusal. On the
    // connection's thread (`on_loop`) only a small body is decoded, within a
    // small bound: a hand-off to a worker costs more than decoding it, and a
    // large one must not hold up the other connections. What is beyond that
    // is kLeftForWorker, with nothing charged for it.
    Decoded Decode(BatchJob& job, bool on_loop);
    // Hands the decoded batch to the store; job.pending.done runs once it is
    // committed or refused.
    void Store(BatchJob& job, const std::string& client_subject,
               const std::string& client_identity);
    // The answer to a job that was refused or that the store is through with;
    // gives back its buffers, its body and its charge.
    HttpAnswer Finish(BatchJob& job);

private:
    ServerContext& context_;
};

}  // namespace lxfb_server

#endif
