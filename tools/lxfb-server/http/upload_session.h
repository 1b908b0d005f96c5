#ifndef LXFB_SERVER_UPLOAD_SESSION_H
#define LXFB_SERVER_UPLOAD_SESSION_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <string>

#include "ingest/batch_route.h"
#include "http/connection_limits.h"
#include "http/http_connection.h"
#include "http/server_context.h"

namespace lxfb_server {

// One connection of the upload port: an optional PROXY protocol header, the
// TLS handshake, then batch requests.
class UploadSession : public HttpConnection<UploadSession>,
                      public std::enable_shared_from_this<UploadSession> {
public:
    // `proxied`: the connection comes from a trusted load balancer and starts
    // with a PROXY header; `slot` is then admitted for the total only.
    UploadSession(boost::asio::ip::tcp::socket socket, ServerContext& context, ConnectionSlot slot,
                  bool proxied);
    ~UploadSession();

    void Start();

    // For HttpConnection.
    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
    void OnRequestHead();
    void OnRequestBody();
    void OnAnswered(const HttpAnswer& answer, double latency_seconds);
    void OnAnswerSent();
    void OnTimeout(TimedOut phase);
    void Shutdown();
    bool draining() const { return context_.draining.load(std::memory_order_relaxed); }

private:
    void ReadProxyHeader();
    void OnProxyBytes(beast::error_code ec, size_t n);
    void Handshake();
    void OnHandshake(beast::error_code ec);
    void FailHandshake(beast::error_code ec);  // counts and logs why, then closes
    // One request-log line for a connection closed without an answer.
    void LogRefused(const char* phase, const std::string& reason);
    // After decoding, on whichever thread decoded: stores the batch, or has
    // the refusal answered on the connection's strand.
    void StoreOrRefuse(bool on_strand);
    // The store is through with the batch (on a committer thread).
    void OnStored();
    void AnswerJob();  // on the strand

    ServerContext& context_;
    BatchRoute route_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    ConnectionSlot slot_;
    const bool proxied_;
    bool request_active_ = false;  // counted in ServerContext::RequestStarted
    BatchAdmission admission_;     // of the request whose body is being read
    // The current request's batch. Between OnRequestBody and AnswerJob it
    // belongs to whichever thread decodes or stores it, one after the other.
    BatchJob job_;
    // Holds the connection while the store has its batch.
    std::shared_ptr<UploadSession> storing_;
    boost::asio::ip::tcp::endpoint peer_;
    std::string peer_text_;  // "address:port", as logged
    std::string client_subject_;
    std::string client_identity_;  // owner of the GUIDs it writes (PeerIdentity)
    std::string guid_header_;
};

// Admits an accepted connection of the upload port against the limits and
// starts its session, or closes it.
void AcceptUploadConnection(boost::asio::ip::tcp::socket socket, ServerContext& context);

}  // namespace lxfb_server

#endif
