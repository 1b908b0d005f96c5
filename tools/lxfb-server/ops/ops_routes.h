#ifndef LXFB_SERVER_OPS_ROUTES_H
#define LXFB_SERVER_OPS_ROUTES_H

#include <cstdint>
#include <string>

#include "http/http_answer.h"
#include "http/server_context.h"

namespace lxfb_server {

// The metrics port's pages: /healthz for load balancers, /metrics for
// Prometheus, / for people.
class OpsRoutes {
public:
    OpsRoutes(ServerContext& context, int64_t started_unix_ms)
        : context_(context), started_unix_ms_(started_unix_ms) {}

    // Runs on a worker: the pages read the database.
    HttpAnswer Handle(const std::string& method, const std::string& path);

private:
    HttpAnswer Health();
    HttpAnswer Metrics();
    HttpAnswer StatusPage();

    ServerContext& context_;
    const int64_t started_unix_ms_;
};

}  // namespace lxfb_server

#endif
