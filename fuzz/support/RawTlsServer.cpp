/*
 * Runs a small TLS server on a loopback port that replies to requests with canned bytes. One
 * thread accepts connections and starts a detached thread for each, which does the handshake and
 * then alternates between reading a whole request and writing the current answer. The mutex guards
 * the answer and the set of open connections; the destructor relies on that set to outlast the
 * detached threads.
 */
#include "RawTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lxfuzz {
namespace {

using Ssl = lx::SslPtr;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "raw TLS server: %s failed\n", what);
    std::abort();
}

// Reads the request head and a Content-Length body, so the client is never
// answered before it has finished sending. False when the client went away.
bool readRequest(SSL* ssl) {
    std::string request;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                headEnd += 4;
                const size_t field = request.find("Content-Length:");
                // Only a match inside the head counts, so the same text in a body is ignored. With
                // a 120-byte head, blank line included, and "Content-Length: 26", wanted becomes
                // 26 and the request is complete at 146 bytes; without the field it ends at the
                // blank line.
                if (field != std::string::npos && field < headEnd)
                    wanted = std::strtoul(request.c_str() + field + 15, nullptr, 10);
            }
        }
        if (headEnd != std::string::npos && request.size() >= headEnd + wanted) return true;
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        request.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

RawTlsServer::RawTlsServer(const std::string& certFile, const std::string& keyFile)
    : context_(SSL_CTX_new(TLS_server_method())) {
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        die("loading the certificate");
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The zeroed port lets the kernel pick a free one; getsockname() then overwrites address with
    // the port actually bound.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("listening on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listener at once.
    acceptor_ = std::thread(&RawTlsServer::acceptLoop, this);
}

RawTlsServer::~RawTlsServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes accept()
    // Joined before mu_ is taken, because acceptLoop() locks it to register a connection. After
    // the join, no connection can be added.
    acceptor_.join();
    std::unique_lock<std::mutex> lock(mu_);
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    // Waiting releases mu_, so that each serve() thread, its blocked I/O ended by the shutdown,
    // can remove its entry.
    idle_.wait(lock, [this] { return connections_.empty(); });
}

void RawTlsServer::setAnswer(std::string bytes, bool keepOpen) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_.bytes = std::move(bytes);
    answer_.keepOpen = keepOpen;
}

RawTlsServer::Answer RawTlsServer::answer() {
    std::lock_guard<std::mutex> lock(mu_);
    return answer_;
}

void RawTlsServer::acceptLoop() {
    while (!stopping_) {
        const int connection = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A client that stalls must not stall the fuzzer.
        timeval timeout{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Held until the thread is started, so serve() cannot erase the entry before it has been
        // inserted.
        std::lock_guard<std::mutex> lock(mu_);
        connections_.insert(connection);
        std::thread(&RawTlsServer::serve, this, connection).detach();
    }
}

void RawTlsServer::serve(int connection) {
    {
        lx::UniqueFd owned(connection);
        // Declared after the descriptor's owner, so the SSL object is freed before the socket is
        // closed.
        Ssl ssl(SSL_new(context_.get()));
        if (ssl && SSL_set_fd(ssl.get(), connection) == 1 && SSL_accept(ssl.get()) == 1)
            answerRequests(ssl.get());
    }
    // The last thing this thread does with the server: the destructor waits for it.
    std::lock_guard<std::mutex> lock(mu_);
    connections_.erase(connection);
    idle_.notify_all();
}

void RawTlsServer::answerRequests(SSL* ssl) {
    while (!stopping_ && readRequest(ssl)) {
        // A copy, fetched once the request is complete, so mu_ is not held during the writes and
        // setAnswer() cannot alter a reply halfway.
        const Answer reply = answer();
        size_t done = 0;
        while (done < reply.bytes.size()) {
            const int n = SSL_write(ssl, reply.bytes.data() + done,
                                    static_cast<int>(reply.bytes.size() - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A partly written answer ends the connection even when keepOpen is set.
        if (!reply.keepOpen || done < reply.bytes.size()) break;
    }
    SSL_shutdown(ssl);
}

}  // namespace lxfuzz
