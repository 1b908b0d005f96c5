#ifndef LXFB_SERVER_SERVER_CONTEXT_H
#define LXFB_SERVER_SERVER_CONTEXT_H

#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/client_trust.h"
#include "http/connection_limits.h"
#include "ingest/decode_buffers.h"
#include "http/failure_window.h"
#include "http/inflight_budget.h"
#include "ops/recent_errors.h"
#include "ops/request_log.h"
#include "cli/serve_options.h"
#include "ops/server_metrics.h"
#include "ingest/upload_service.h"
#include "http/worker_pool.h"

namespace lxfb_server {

// What every connection of the server shares. Owned by EventServer; every
// member is thread-safe or read-only once serving starts.
struct ServerContext {
    ServerContext(const ServeOptions& serve_options, UploadService& upload_service,
                  boost::asio::ssl::context& tls_context, WorkerPool& worker_pool)
        : options(serve_options),
          uploads(upload_service),
          tls(tls_context),
          workers(worker_pool),
          failures(serve_options.fail_status, serve_options.fail_for, FailureWindow::Clock::now()),
          log(serve_options.log_format, serve_options.quiet),
          budget(serve_options.max_inflight_bytes),
          upload_limits(serve_options.max_connections, serve_options.max_connections_per_peer),
          ops_limits(kOpsConnections, kOpsConnections),
          client_trust(serve_options.client_ca_path, serve_options.crl_paths),
          decode_buffers(kKeptDecodeBuffers, kKeptDecodeBytes) {}

    // The metrics listener serves people and scrapers, not the fleet.
    static constexpr size_t kOpsConnections = 64;
    // Enough for the batches a busy receiver has between body and answer.
    static constexpr size_t kKeptDecodeBuffers = 512;
    static constexpr size_t kKeptDecodeBytes = 32u << 20;

    const ServeOptions& options;
    UploadService& uploads;
    boost::asio::ssl::context& tls;
    WorkerPool& workers;  // decoding large batches, database reads
    const FailureWindow failures;
    RequestLog log;
    ServerMetrics metrics;
    RecentErrors recent_errors;
    InflightBudget budget;
    ConnectionLimits upload_limits;
    ConnectionLimits ops_limits;
    ClientTrust client_trust;  // with --crl: the store each handshake verifies against
    DecodeBufferPool decode_buffers;

    // Once set, connections close after their current answer.
    std::atomic<bool> draining{false};

    // Requests between their head and their answer, so that a stop can let
    // them finish.
    void RequestStarted() {
        std::lock_guard<std::mutex> lock(active_mutex);
        ++active_requests;
    }
    void RequestFinished() {
        std::lock_guard<std::mutex> lock(active_mutex);
        if (--active_requests == 0) active_cv.notify_all();
    }
    // False when requests are still running at `deadline`.
    bool WaitForRequests(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(active_mutex);
        return active_cv.wait_until(lock, deadline, [this] { return active_requests == 0; });
    }

    // Batches handed to the store and not yet through: their completions post
    // into the event loop, which must outlive them.
    void StoreStarted() {
        std::lock_guard<std::mutex> lock(active_mutex);
        ++stores_in_flight;
    }
    // The last thing a completion does with the server.
    void StoreFinished() {
        std::lock_guard<std::mutex> lock(active_mutex);
        if (--stores_in_flight == 0) active_cv.notify_all();
    }
    void WaitForStores() {
        std::unique_lock<std::mutex> lock(active_mutex);
        active_cv.wait(lock, [this] { return stores_in_flight == 0; });
    }

private:
    std::mutex active_mutex;  // guards active_requests and stores_in_flight
    std::condition_variable active_cv;
    int active_requests = 0;
    int stores_in_flight = 0;
};

}  // namespace lxfb_server

#endif
