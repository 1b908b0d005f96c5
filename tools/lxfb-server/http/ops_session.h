/*
 * Declares the session type for the plain-HTTP operations port and the function that admits a
 * socket to it. The HttpConnection base drives the exchange and calls back into the hooks here;
 * only the request head leads to real work, and the other event hooks are empty.
 */
#ifndef LXFB_SERVER_OPS_SESSION_H
#define LXFB_SERVER_OPS_SESSION_H

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "http/connection_limits.h"
#include "http/http_connection.h"
#include "ops/ops_routes.h"
#include "http/server_context.h"

namespace lxfb_server {

// One plain-HTTP connection of the metrics port: GET /healthz, /metrics, /.
class OpsSession : public HttpConnection<OpsSession>,
                   public std::enable_shared_from_this<OpsSession> {
public:
    OpsSession(boost::asio::ip::tcp::socket socket, ServerContext& context, OpsRoutes& routes,
               ConnectionSlot slot);

    void Start() { AwaitRequest(); }

    // For HttpConnection.
    beast::tcp_stream& stream() { return stream_; }
    // With no TLS layer in between, this is the same stream as stream().
    beast::tcp_stream& lowest() { return stream_; }
    void OnRequestHead();
    void OnRequestBody() {}  // requests here carry no body
    void OnAnswered(const HttpAnswer&, double) {}
    void OnAnswerSent() {}
    void OnTimeout(TimedOut) {}
    void Shutdown() { Drop(); }
    bool draining() const { return context_.draining.load(std::memory_order_relaxed); }

private:
    // The context and routes are held by reference and must outlive each session, including
    // requests still on a worker.
    ServerContext& context_;
    OpsRoutes& routes_;
    beast::tcp_stream stream_;
    // Held as a member so that the slot stays taken for the session's whole lifetime.
    ConnectionSlot slot_;
};

void AcceptOpsConnection(boost::asio::ip::tcp::socket socket, ServerContext& context,
                         OpsRoutes& routes);

}  // namespace lxfb_server

#endif
