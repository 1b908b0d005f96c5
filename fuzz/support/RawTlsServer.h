// An HTTPS peer on 127.0.0.1 that answers every request with exactly the
// bytes it was given: the client under test reads answers no well-behaved
// server would send. After an answer it closes the connection, or keeps it
// for the next request when told to, so that clients that reuse their
// connection need not pay for a new handshake every time.
#ifndef LXFB_FUZZ_RAW_TLS_SERVER_H
#define LXFB_FUZZ_RAW_TLS_SERVER_H

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "UniqueFd.h"
#include "OpenSslPtr.h"

namespace lxfuzz {

class RawTlsServer {
public:
    // Aborts when the certificate or the socket cannot be set up.
    RawTlsServer(const std::string& certFile, const std::string& keyFile);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    int port() const { return port_; }
    // What the next requests are answered with, and whether the connection
    // stays open afterwards.
    void setAnswer(std::string bytes, bool keepOpen);

private:
    struct Answer {
        std::string bytes;
        bool keepOpen = false;
    };

    void acceptLoop();
    void serve(int connection);
    void answerRequests(SSL* ssl);
    Answer answer();

    lx::SslCtxPtr context_;
    lx::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable idle_;
    Answer answer_;  // guarded by mu_
    std::set<int>
        connections_;  // guarded by mu_: the open ones, each served by a thread of its own
    std::thread acceptor_;
};

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_RAW_TLS_SERVER_H
