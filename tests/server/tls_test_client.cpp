/*
 * A TLS client whose socket is non-blocking once the connection is up, so that each step can be
 * bounded by a deadline. The SSL calls are tried first; when one cannot go on, WaitFor polls for
 * the direction OpenSSL asked for and the caller tries again. Decrypted bytes gather in pending_,
 * which both ClosedByPeer and ReadAnswer fill and from which ReadAnswer cuts whole answers. A
 * failed constructor leaves its reason in error_, so callers check connected() first.
 */
#include "tls_test_client.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "test_sockets.h"

namespace lxfb_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reports the oldest queued error and drops the rest, so that a later message does not pick up a
// stale cause.
std::string OpenSslError(const std::string& what) {
    std::string text = what;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A value of blanks alone gives an empty string. For " 42" the first kept character is at 1 and
// the last at 2, so two characters are copied.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Parses `text` when it holds a whole answer; returns its length or 0.
size_t ParseAnswer(const std::string& text, RawAnswer& answer) {
    // Called again on the growing buffer after each read, so an incomplete answer returns 0 and
    // leaves `answer` untouched.
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    RawAnswer parsed;
    size_t line_start = 0;
    bool first = true;
    while (line_start < head_end) {
        // This search cannot fail inside the loop: the last header line ends at head_end, where a
        // "\r\n" is known to stand.
        const size_t line_end = text.find("\r\n", line_start);
        const std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            const size_t space = line.find(' ');
            if (space == std::string::npos) return 0;
            // atoi stops at the next space, so "HTTP/1.1 200 OK" gives 200.
            parsed.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        parsed.headers[Lower(line.substr(0, colon))] = Trimmed(line.substr(colon + 1));
    }
    const auto length = parsed.headers.find("content-length");
    const size_t body_length = length == parsed.headers.end() ? 0 : std::stoul(length->second);
    const size_t body_start = head_end + 4;
    // With head_end at 60 and a Content-Length of 10 the body starts at 64, and 74 bytes must have
    // arrived. Bytes beyond that belong to the next answer.
    if (text.size() < body_start + body_length) return 0;
    parsed.body = text.substr(body_start, body_length);
    answer = std::move(parsed);
    return body_start + body_length;
}

}  // namespace

TlsTestClient::TlsTestClient(int port, const TlsClientConfig& config, SSL_SESSION* resume,
                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) {
        error_ = OpenSslError("SSL_CTX_new");
        return;
    }
    if (config.max_version != 0) SSL_CTX_set_max_proto_version(ctx_.get(), config.max_version);
    if (!config.tls12_ciphers.empty() &&
        SSL_CTX_set_cipher_list(ctx_.get(), config.tls12_ciphers.c_str()) != 1) {
        error_ = OpenSslError("SSL_CTX_set_cipher_list");
        return;
    }
    // Without a callback a chain that does not verify against the CA simply ends the handshake,
    // and the constructor reports it.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx_.get(), config.ca_path.c_str(), nullptr) != 1) {
        error_ = OpenSslError("cannot load " + config.ca_path);
        return;
    }
    if (!config.cert_path.empty() &&
        (SSL_CTX_use_certificate_chain_file(ctx_.get(), config.cert_path.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx_.get(), config.key_path.c_str(), SSL_FILETYPE_PEM) != 1)) {
        error_ = OpenSslError("cannot load the client certificate");
        return;
    }
    // Connecting only after the context is complete means that a bad cipher list or certificate
    // file never shows up at the server as a connection.
    fd_ = ConnectTcp(port, config.source);
    if (fd_.get() < 0) {
        error_ = "cannot connect";
        return;
    }
    if (!config.preface.empty() &&
        send(fd_.get(), config.preface.data(), config.preface.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(config.preface.size())) {
        error_ = "cannot send the preface";
        return;
    }
    // Set after the preface, which goes out as plain bytes on the blocking socket. From here on
    // the SSL calls return WANT_READ or WANT_WRITE instead of blocking, and WaitFor does the
    // waiting.
    fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_.get());
    // Together with SSL_VERIFY_PEER this makes the handshake fail unless the server's certificate
    // is valid for this name.
    SSL_set1_host(ssl_.get(), "127.0.0.1");
    // The session has to be set before SSL_connect, since the ClientHello carries the offer to
    // resume it.
    if (resume != nullptr) SSL_set_session(ssl_.get(), resume);
    for (;;) {
        ERR_clear_error();  // as in Write
        const int rc = SSL_connect(ssl_.get());
        if (rc == 1) return;
        if (!WaitFor(SSL_get_error(ssl_.get(), rc), deadline)) {
            error_ = OpenSslError("handshake failed");
            return;
        }
    }
}

TlsTestClient::~TlsTestClient() {
    // Only the constructor sets error_. After a failed handshake there is no session to end, and
    // SSL_shutdown must not follow a fatal error.
    if (ssl_ && error_.empty()) SSL_shutdown(ssl_.get());
}

// Returns false for any result other than WANT_READ or WANT_WRITE, so callers treat a close or a
// protocol error just like a timeout and stop retrying.
bool TlsTestClient::WaitFor(int ssl_error, Clock::time_point deadline) {
    short events = 0;
    if (ssl_error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (ssl_error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready = {fd_.get(), events, 0};
    return poll(&ready, 1, static_cast<int>(left)) > 0;
}

bool TlsTestClient::session_reused() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

lx::SslSessionPtr TlsTestClient::Session() const {
    // SSL_get1_session takes a reference of its own, so the session can outlive this client.
    return lx::SslSessionPtr(ssl_ ? SSL_get1_session(ssl_.get()) : nullptr);
}

int TlsTestClient::local_port() const { return LocalPort(fd_.get()); }

bool TlsTestClient::ClosedByPeer() {
    if (!ssl_) return true;
    char buffer[4096];
    ERR_clear_error();  // as in Write
    const int rc = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (rc > 0) {
        // Kept for ReadAnswer, which would otherwise miss the start of its answer. Data hides a
        // close behind it, so a caller may have to ask again.
        pending_.append(buffer, static_cast<size_t>(rc));
        return false;
    }
    const int error = SSL_get_error(ssl_.get(), rc);
    ERR_clear_error();
    return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
}

bool TlsTestClient::Write(const std::string& bytes, std::chrono::milliseconds timeout) {
    if (!ssl_) return false;
    const auto deadline = Clock::now() + timeout;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // SSL_get_error reads the thread's error queue: a failure of another
        // connection left there must not be taken for this one's.
        ERR_clear_error();
        // After a WANT result OpenSSL expects the same write to be repeated; `sent` has not moved
        // then, so the next turn passes the same bytes and length.
        const int rc =
            SSL_write(ssl_.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (rc > 0) {
            sent += static_cast<size_t>(rc);
        } else if (!WaitFor(SSL_get_error(ssl_.get(), rc), deadline)) {
            return false;
        }
    }
    return true;
}

std::optional<RawAnswer> TlsTestClient::ReadAnswer(std::chrono::milliseconds timeout) {
    if (!ssl_) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        RawAnswer answer;
        // Parsing comes before reading because pending_ may already hold a whole answer, left by
        // an earlier read or by ClosedByPeer. Reading first could then wait for bytes that never
        // come.
        if (const size_t used = ParseAnswer(pending_, answer)) {
            pending_.erase(0, used);
            return answer;
        }
        char buffer[16384];
        ERR_clear_error();  // as in Write
        const int rc = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (rc > 0) {
            pending_.append(buffer, static_cast<size_t>(rc));
        } else if (!WaitFor(SSL_get_error(ssl_.get(), rc), deadline)) {
            return std::nullopt;
        }
    }
}

std::string ClientHelloBytes() {
    lx::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    lx::SslPtr ssl(SSL_new(ctx.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);  // the SSL object owns both
    SSL_connect(ssl.get());           // writes the ClientHello, then wants to read
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before `ssl` is
    // destroyed.
    const long length = BIO_get_mem_data(out, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string BatchRequest(const std::string& gzip_body, const std::string& guid) {
    return "POST /lxfb/v1/batches HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-protobuf\r\nContent-Encoding: gzip\r\n"
           "X-Lxfb-Guid: " +
           guid + "\r\nContent-Length: " + std::to_string(gzip_body.size()) + "\r\n\r\n" +
           gzip_body;
}

}  // namespace lxfb_test
