#ifndef LXFB_SERVER_BATCH_ROUTE_H
#define LXFB_SERVER_BATCH_ROUTE_H

#include <cstdint>
#include <optional>
#include <string>

#include "http_answer.h"
#include "inflight_budget.h"
#include "server_context.h"

namespace lxfb_server {

constexpr const char* kBatchPath = "/lxfb/v1/batches";

// The head of an upload request, as far as the route looks at it.
struct BatchRequestHead {
  std::string method;
  std::string path;  // without a query
  std::optional<uint64_t> content_length;
  bool chunked = false;  // any Transfer-Encoding
  std::string content_encoding;
  std::string guid_header;  // X-Lxfb-Guid
};

// An admitted request: its body may be read, charged to the budget.
struct BatchAdmission {
  std::optional<HttpAnswer> refusal;  // answer this (and close) instead
  BudgetCharge charge;
  bool gzip = false;
};

// POST /lxfb/v1/batches: the checks on the head, then on a worker thread
// decoding and storing.
class BatchRoute {
 public:
  explicit BatchRoute(ServerContext& context) : context_(context) {}

  // Called on the connection's thread before the body is read.
  BatchAdmission Admit(const BatchRequestHead& head);
  // Called on a worker with the whole body.
  HttpAnswer Handle(const std::string& body, BatchAdmission& admission,
                    const std::string& client_subject);

 private:
  ServerContext& context_;
};

}  // namespace lxfb_server

#endif
