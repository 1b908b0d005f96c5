#ifndef LXFB_SERVER_EVENT_SERVER_H
#define LXFB_SERVER_EVENT_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "http/listener.h"
#include "ops/ops_routes.h"
#include "cli/serve_options.h"
#include "http/server_context.h"
#include "ingest/upload_service.h"
#include "http/worker_pool.h"

namespace lxfb_server {

// The server: an event loop on a few threads runs every connection (TLS,
// deadlines, limits), and a small worker pool decodes and stores batches,
// so a slow or idle connection holds no thread.
class EventServer {
public:
    EventServer(const ServeOptions& options, UploadService& uploads);
    ~EventServer();

    // Loads the certificates and CRLs and binds both ports; from then on
    // SIGHUP reads the CRLs again. Returns "" or the reason.
    std::string Bind();
    int port() const { return upload_listener_->port(); }
    int metrics_port() const { return ops_listener_ ? ops_listener_->port() : 0; }

    // Serves until Stop(); returns false when the server could not run.
    bool Run();
    // Callable from any thread, also before Run() has got going: stops
    // accepting, lets requests in flight get their answers (a few seconds at
    // most), then ends Run().
    void Stop();

private:
    const ServeOptions& options_;
    boost::asio::ssl::context tls_;
    WorkerPool workers_;
    ServerContext context_;
    OpsRoutes ops_routes_;
    // Declared after what the connections use, so that connections still
    // queued in it go first.
    boost::asio::io_context io_;
    std::shared_ptr<Listener> upload_listener_;
    std::shared_ptr<Listener> ops_listener_;
    boost::asio::signal_set reload_signal_;  // SIGHUP: read the CRLs again
    std::atomic<bool> stopping_{false};

    void AwaitReloadSignal();
};

}  // namespace lxfb_server

#endif
