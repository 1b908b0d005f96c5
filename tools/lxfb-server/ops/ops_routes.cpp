/*
 * Serves the operational pages of the metrics port: a database health check, a Prometheus scrape
 * and an HTML status page. Handle picks the page by exact path, and each page reads the store
 * through the shared context while the request waits. A failing store shows up in the answer and
 * does not stop it from being built.
 */
#include "ops/ops_routes.h"

#include <chrono>

#include "ops/status_page.h"

namespace lxfb_server {
namespace {

int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HttpAnswer OpsRoutes::Handle(const std::string& method, const std::string& path) {
    // HEAD runs the same code as GET, database reads included.
    if (method != "GET" && method != "HEAD") {
        HttpAnswer answer = TextAnswer(405, "only GET");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    HttpAnswer answer;
    if (path == "/healthz") {
        answer = Health();
    } else if (path == "/metrics") {
        answer = Metrics();
    } else if (path == "/" && context_.options.status_page) {
        // With the status page switched off, "/" falls through to the same 404 as an unknown path.
        answer = StatusPage();
    } else {
        answer = TextAnswer(404, "not found");
    }
    // Added after the dispatch, because the assignments above replace the whole answer and would
    // discard a header set earlier.
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

HttpAnswer OpsRoutes::Health() {
    std::string error;
    if (context_.uploads.store().Ping(error)) return TextAnswer(200, "ok\ndatabase: ok");
    return TextAnswer(503, "failing\ndatabase: " + error);
}

HttpAnswer OpsRoutes::Metrics() {
    HttpAnswer answer;
    answer.content_type = "text/plain; version=0.0.4; charset=utf-8";
    StorageSnapshot storage;
    std::string error;
    // Must come before Exposition, which collects the gauges set here. When the read fails, they
    // keep the values of the last scrape that succeeded.
    if (context_.uploads.store().Storage(storage, error)) context_.metrics.SetStorage(storage);
    answer.body = context_.metrics.Exposition(context_.budget.used(), context_.log.dropped(),
                                              context_.uploads.store().metrics());
    return answer;
}

HttpAnswer OpsRoutes::StatusPage() {
    StatusPageData data;
    data.now_unix_ms = NowUnixMs();
    data.started_unix_ms = started_unix_ms_;
    DashboardQuery query;
    // The same clock reading as the page's own, so the queried hours and the displayed time agree.
    query.now_unix_ms = data.now_unix_ms;
    data.hours = query.hours;
    data.anonymous_clients = context_.options.allow_anonymous_clients;
    data.store_ok = context_.uploads.store().Dashboard(query, data.snapshot, data.store_error);
    std::string storage_error;
    data.storage_ok = context_.uploads.store().Storage(data.storage, storage_error);
    data.answers = context_.metrics.AnswersByStatus();
    data.recent_errors = context_.recent_errors.Newest();
    HttpAnswer answer;
    answer.content_type = "text/html; charset=utf-8";
    answer.body = RenderStatusPage(data);
    return answer;
}

}  // namespace lxfb_server
