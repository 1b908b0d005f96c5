/*
 * Takes an upload connection from accept to close: connection limits, an optional PROXY header,
 * the TLS handshake, then batch requests. AcceptUploadConnection admits the socket, and Start
 * leads through OnProxyBytes and Handshake to OnHandshake, which begins waiting for requests.
 * OnRequestHead admits a request, OnRequestBody decodes it inline or on a worker, and
 * StoreOrRefuse submits it or has its refusal answered. OnStored then posts AnswerJob back to the
 * stream's executor. Pending handlers keep the session alive through shared_from_this.
 */
#include "http/upload_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <utility>

#include "http/endpoint_text.h"
#include "http/peer_subject.h"
#include "http/proxy_protocol.h"

namespace lxfb_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Bounds the wait for the client's side of the TLS close in Shutdown.
constexpr std::chrono::seconds kShutdownTimeout{1};

int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ConnectionTimeouts TimeoutsOf(const ServeOptions& options) {
    return {options.header_timeout, options.request_timeout, options.idle_timeout};
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::string CertificateReason(long verdict) {
    return std::string("client certificate: ") + X509_verify_cert_error_string(verdict);
}

HandshakeFailure FailureOf(long verdict) {
    return verdict == X509_V_ERR_CERT_REVOKED ? HandshakeFailure::kRevoked
                                              : HandshakeFailure::kError;
}

}  // namespace

UploadSession::UploadSession(tcp::socket socket, ServerContext& context, ConnectionSlot slot,
                             bool proxied)
    : HttpConnection(TimeoutsOf(context.options), context.options.max_request_bytes),
      context_(context),
      route_(context),
      stream_(beast::tcp_stream(std::move(socket)), context.tls),
      slot_(std::move(slot)),
      proxied_(proxied) {
    // With the error code, a peer that has already gone leaves a default endpoint here instead of
    // throwing out of the constructor.
    beast::error_code ec;
    peer_ = lowest().socket().remote_endpoint(ec);
    peer_text_ = EndpointText(peer_);
    context_.metrics.ConnectionOpened();
    // Captures a bare pointer: a shared one, kept in the session's own job, would be a cycle and
    // the session would never be freed. storing_ keeps the session alive for this callback.
    job_.pending.done = [this](PendingBatch&) { OnStored(); };
}

UploadSession::~UploadSession() {
    // Covers a connection that ends before OnAnswerSent, so that each RequestStarted is matched by
    // one RequestFinished.
    if (request_active_) context_.RequestFinished();
    context_.metrics.ConnectionClosed();
}

void UploadSession::Start() {
    // One deadline for the PROXY header and the handshake together.
    lowest().expires_after(context_.options.handshake_timeout);
    if (proxied_) {
        ReadProxyHeader();
    } else {
        Handshake();
    }
}

void UploadSession::ReadProxyHeader() {
    // Reads into what is left of the header limit, so the buffer never exceeds
    // kMaxProxyHeaderBytes. A read may end inside the header or run past it into the TLS bytes;
    // OnProxyBytes handles both.
    lowest().async_read_some(
        buffer_.prepare(kMaxProxyHeaderBytes - buffer_.size()),
        [self = shared_from_this()](beast::error_code ec, size_t n) { self->OnProxyBytes(ec, n); });
}

void UploadSession::LogRefused(const char* phase, const std::string& reason) {
    if (!context_.log.enabled()) return;
    RequestLogEntry entry;
    entry.unix_ms = NowUnixMs();
    entry.peer = peer_text_;
    entry.phase = phase;
    entry.reason = reason;
    entry.client_subject = client_subject_;
    // The second argument is the address without its port, so connections from one host share it
    // although their peer texts differ.
    context_.log.Refused(std::move(entry), Unmapped(peer_.address()).to_string());
}

void UploadSession::FailHandshake(beast::error_code ec) {
    if (ec == beast::error::timeout) {
        context_.metrics.CountTimeout(TimedOut::kHandshake);
        context_.metrics.CountHandshakeFailure(HandshakeFailure::kTimeout);
        LogRefused("handshake", "timed out");
    } else if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
        // The client left before it sent a whole handshake (a port probe, a
        // load balancer's TCP check): nothing was refused.
        context_.metrics.CountHandshakeFailure(HandshakeFailure::kError);
    } else {
        // The verdict on the client's certificate when there was one, else
        // OpenSSL's reason ("peer did not return a certificate", "no shared
        // cipher", ...).
        const long verdict = SSL_get_verify_result(stream_.native_handle());
        // FailureOf maps every verdict but a revoked certificate to kError, including X509_V_OK
        // when the handshake failed for another reason.
        context_.metrics.CountHandshakeFailure(FailureOf(verdict));
        LogRefused("handshake", verdict != X509_V_OK ? CertificateReason(verdict) : ec.message());
    }
    Drop();
}

void UploadSession::OnProxyBytes(beast::error_code ec, size_t n) {
    if (ec) {
        FailHandshake(ec);
        return;
    }
    buffer_.commit(n);
    ProxyHeader header;
    const auto* data = static_cast<const uint8_t*>(buffer_.data().data());
    // Parses from the start of the buffer each time, as nothing is consumed until the header is
    // complete.
    switch (ParseProxyHeader(data, buffer_.size(), header)) {
    case ProxyParse::kNeedMore:
        if (buffer_.size() < kMaxProxyHeaderBytes) {
            ReadProxyHeader();
            return;
        }
        // The buffer is full and the header still incomplete: more reading cannot help, so it
        // counts as invalid.
        [[fallthrough]];
    case ProxyParse::kInvalid:
        context_.metrics.CountHandshakeFailure(HandshakeFailure::kProxyHeader);
        LogRefused("handshake", "no valid PROXY protocol header");
        Drop();
        return;
    case ProxyParse::kParsed:
        break;
    }
    // Only the header goes; what follows it stays in the buffer for Handshake.
    buffer_.consume(header.length);
    // A header without a source leaves the address of the connection itself, which is then the one
    // limited and logged.
    if (header.source) {
        peer_ = *header.source;
        peer_text_ = EndpointText(peer_);
    }
    // The per-address limit could not be applied at accept, when only the load balancer's address
    // was known. It has to come after peer_ is replaced.
    if (!slot_.AdmitPeer(Unmapped(peer_.address()).to_string())) {
        context_.metrics.CountRefused(RefusedConnection::kPeer);
        LogRefused("handshake", "too many connections from this address");
        Drop();
        return;
    }
    Handshake();
}

void UploadSession::Handshake() {
    // Set on this connection's SSL object, so it must come before the handshake that uses it.
    if (context_.client_trust.enabled()) context_.client_trust.Apply(*stream_.native_handle());
    // Bytes read past a PROXY header are the start of the ClientHello.
    stream_.async_handshake(net::ssl::stream_base::server, buffer_.data(),
                            [self = shared_from_this()](beast::error_code ec, size_t used) {
                                // Drops the bytes the TLS layer took from the buffer; OnHandshake
                                // refuses the connection if some remain.
                                self->buffer_.consume(used);
                                self->OnHandshake(ec);
                            });
}

void UploadSession::OnHandshake(beast::error_code ec) {
    if (ec) {
        FailHandshake(ec);
        return;
    }
    // Raw bytes the TLS layer did not take cannot be read as requests.
    if (buffer_.size() != 0) {
        LogRefused("handshake", "bytes outside TLS after the handshake");
        Drop();
        return;
    }
    client_subject_ = PeerSubject(stream_.native_handle());
    client_identity_ = PeerIdentity(stream_.native_handle());
    // A resumed session skips the certificate exchange and its verification, so a certificate
    // revoked since the session was issued would pass unless it is checked here.
    if (context_.client_trust.enabled() && SSL_session_reused(stream_.native_handle()) == 1) {
        const long verdict = context_.client_trust.CheckResumed(*stream_.native_handle());
        if (verdict != X509_V_OK) {
            context_.metrics.CountHandshakeFailure(FailureOf(verdict));
            LogRefused("handshake", CertificateReason(verdict));
            Drop();
            return;
        }
    }
    AwaitRequest();
}

void UploadSession::OnRequestHead() {
    const HttpRequest& request = parser_->get();
    BatchRequestHead head;
    head.method = View(request.method_string());
    const beast::string_view target = request.target();
    // The query is cut off before the path is compared: "/a?b=1" becomes "/a". The head holds
    // views into the parser's request, good only while that request is unchanged.
    head.path = View(target.substr(0, target.find('?')));
    if (const auto length = parser_->content_length()) head.content_length = *length;
    // Any Transfer-Encoding header counts as chunked, which Admit answers with 411 whatever length
    // is declared.
    head.chunked = parser_->chunked() || request.count(http::field::transfer_encoding) != 0;
    head.content_encoding = View(request[http::field::content_encoding]);
    // Copied before admission so that the log line of a refused request can still name the GUID.
    guid_header_.assign(View(request["X-Lxfb-Guid"]));
    BatchAdmission admission = route_.Admit(head);
    if (admission.refusal) {
        Answer(std::move(*admission.refusal));
        return;
    }
    admission_ = std::move(admission);
    // Only admitted requests are counted; request_active_ remembers that one finish is owed.
    context_.RequestStarted();
    request_active_ = true;
    ReadBody();
}

void UploadSession::OnRequestBody() {
    // Body and admission move into the job together, since the admission carries the memory charge
    // that Decode grows and Finish releases.
    job_.body = std::move(parser_->get().body());
    job_.admission = std::move(admission_);
    if (route_.Injected(job_)) {
        AnswerJob();
        return;
    }
    // Small bodies are decoded right here. One of 100 KiB is over the 64 KiB inline limit and goes
    // to a worker, as does a small gzip body that inflates past the inline batch limit when the
    // configured limit is higher.
    if (route_.Decode(job_, true) != BatchRoute::Decoded::kLeftForWorker) {
        StoreOrRefuse(true);
        return;
    }
    net::post(context_.workers.executor(), [self = shared_from_this()] {
        self->route_.Decode(self->job_, false);
        self->StoreOrRefuse(false);
    });
}

void UploadSession::StoreOrRefuse(bool on_strand) {
    if (job_.refusal) {
        if (on_strand) {
            AnswerJob();
        } else {
            // A worker must not touch the stream or the parser, so the answer is posted to the
            // connection's executor.
            net::post(stream_.get_executor(), [self = shared_from_this()] { self->AnswerJob(); });
        }
        return;
    }
    // Set before Store, because OnStored may run on another thread at once and moves it out. It
    // also keeps alive the subject and identity strings, which Store passes on by pointer.
    storing_ = shared_from_this();
    context_.StoreStarted();
    route_.Store(job_, client_subject_, client_identity_);
}

void UploadSession::OnStored() {
    // Once posted, the connection may be gone before this returns.
    ServerContext& context = context_;
    // Moving storing_ into the handler leaves the member empty for the next request and makes the
    // handler the owner.
    net::post(stream_.get_executor(), [self = std::move(storing_)] { self->AnswerJob(); });
    context.StoreFinished();
}

void UploadSession::AnswerJob() { Answer(route_.Finish(job_)); }

void UploadSession::OnAnswered(const HttpAnswer& answer, double latency_seconds) {
    context_.metrics.CountAnswer(answer.status);
    context_.metrics.ObserveRequest(latency_seconds);
    // Nothing below is wanted then: spare the copies.
    if (answer.status < 400 && !context_.log.enabled()) return;
    RequestLogEntry entry;
    entry.unix_ms = NowUnixMs();
    entry.peer = peer_text_;
    if (parser_) {
        entry.method = std::string(parser_->get().method_string());
        entry.path = std::string(parser_->get().target());
        // A head refused while it was parsed has no length to ask for (the
        // parser asserts that its head is complete).
        entry.bytes = parser_->is_done() ? parser_->get().body().size() : 0;
        // OnRequestBody has moved the body out of the parser by now, so the declared length
        // replaces the size read above.
        if (parser_->is_done()) {
            if (const auto length = parser_->content_length())
                entry.bytes = static_cast<size_t>(*length);
        }
    }
    entry.status = answer.status;
    entry.records = answer.records;
    entry.stored = answer.stored;
    entry.duplicates = answer.duplicates;
    // The GUID of a decoded batch wins over the header's, which serves for answers given before a
    // batch was stored.
    entry.guid = answer.guid.empty() ? guid_header_ : answer.guid;
    entry.latency_ms = latency_seconds * 1000;
    entry.client_subject = client_subject_;
    if (answer.status >= 400) {
        entry.reason = FirstLine(answer.body);
        context_.recent_errors.Add(
            {entry.unix_ms, entry.peer, answer.status, entry.reason, entry.guid});
    }
    context_.log.Write(entry);
}

void UploadSession::OnAnswerSent() {
    // False for a request refused at its head, which was never counted as started.
    if (request_active_) {
        request_active_ = false;
        context_.RequestFinished();
    }
}

void UploadSession::OnTimeout(TimedOut phase) {
    context_.metrics.CountTimeout(phase);
    // Waiting between requests is no refusal, and a late answer was answered.
    if (phase == TimedOut::kHead) LogRefused("head", "timed out");
    if (phase == TimedOut::kBody) LogRefused("body", "timed out");
}

void UploadSession::Shutdown() {
    // A client that never answers the TLS close would otherwise hold the connection; Drop follows
    // whether the shutdown succeeds or times out.
    lowest().expires_after(kShutdownTimeout);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Drop(); });
}

void AcceptUploadConnection(tcp::socket socket, ServerContext& context) {
    beast::error_code ec;
    // An answer leaves as more than one segment; with Nagle on, the last one
    // waits for the client's delayed ACK (about 40 ms per request).
    socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    // Only counts and logs. The callers return afterwards, and the socket closes as it goes out of
    // scope.
    const auto refuse = [&](RefusedConnection why, const char* reason) {
        context.metrics.CountRefused(why);
        if (!context.log.enabled()) return;
        RequestLogEntry entry;
        entry.unix_ms = NowUnixMs();
        entry.peer = EndpointText(remote);
        entry.phase = "handshake";
        entry.reason = reason;
        context.log.Refused(std::move(entry), Unmapped(remote.address()).to_string());
    };
    ConnectionSlot slot = context.upload_limits.AdmitTotal();
    if (!slot) {
        refuse(RefusedConnection::kTotal, "too many connections");
        return;
    }
    const bool proxied = context.options.proxy_protocol_from.Contains(remote.address());
    // For a proxied connection this would count all clients against the load balancer's address,
    // so OnProxyBytes does it once the source is known.
    if (!proxied && !slot.AdmitPeer(Unmapped(remote.address()).to_string())) {
        refuse(RefusedConnection::kPeer, "too many connections from this address");
        return;
    }
    auto session =
        std::make_shared<UploadSession>(std::move(socket), context, std::move(slot), proxied);
    // Start runs on the stream's executor, as later handlers do. The lambda owns the session until
    // Start has set up the first asynchronous operation.
    net::dispatch(session->lowest().get_executor(), [session] { session->Start(); });
}

}  // namespace lxfb_server
