#ifndef LXFB_TEST_TLS_TEST_CLIENT_H
#define LXFB_TEST_TLS_TEST_CLIENT_H

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "tool_test_helpers.h"
#include "OpenSslPtr.h"

namespace lxfb_test {

struct TlsClientConfig {
    std::string ca_path;    // trust anchor for the server
    std::string cert_path;  // "" for no client certificate
    std::string key_path;
    int max_version = 0;               // e.g. TLS1_2_VERSION; 0 for the library's highest
    std::string tls12_ciphers;         // the only TLS 1.2 suites offered; "" for the library's
    std::string source = "127.0.0.1";  // local address to connect from
    std::string preface;               // bytes sent before the handshake (a PROXY header)
};

struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A TLS connection to the server under test, driven step by step so that
// tests can resume sessions, send requests byte by byte and time answers.
class TlsTestClient {
public:
    // Connects and completes the handshake within `timeout`, resuming
    // `resume` when given. error() says why when it failed.
    TlsTestClient(int port, const TlsClientConfig& config, SSL_SESSION* resume = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends close_notify: OpenSSL makes a session that ended without one
    // unresumable.
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    bool connected() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool session_reused() const;
    // The session to resume later; valid once an answer has been read (TLS 1.3
    // sends its tickets after the handshake).
    lx::SslSessionPtr Session() const;
    int local_port() const;

    // True once the server has closed the connection; never waits.
    bool ClosedByPeer();

    bool Write(const std::string& bytes,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // One HTTP/1.1 answer with a Content-Length body, or nullopt on timeout,
    // close or error.
    std::optional<RawAnswer> ReadAnswer(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Waits for the socket as SSL asks after a WANT_READ/WANT_WRITE result.
    bool WaitFor(int ssl_error, std::chrono::steady_clock::time_point deadline);

    lx::SslCtxPtr ctx_;
    lx::SslPtr ssl_;
    lx::UniqueFd fd_;
    std::string pending_;  // read but not yet part of an answer
    std::string error_;
};

// The first flight of a TLS client (its ClientHello) as bytes on the wire,
// for tests that send it slowly.
std::string ClientHelloBytes();

// The request head and body of one batch upload.
std::string BatchRequest(const std::string& gzip_body, const std::string& guid = "g");

}  // namespace lxfb_test

#endif
