// The engine's reading of the feedback server's answer: the raw bytes of an
// HTTP response (status line, headers, body) come back over a real TLS
// connection to the engine's transport, which turns them into a status, a
// Retry-After and a body; the upload policy then decides what the batch's
// fate is and how long to wait.
//
// Input: a mode byte, then the answer.
//   0: the bytes are sent as they are and the connection is closed.
//   1: a head and a body split at the first blank line, sent with a
//      Content-Length of our own.
//   2 and up: a status (u16, below 1000), one header line (up to the first
//      LF, CR and LF dropped) and a body, sent as a well-formed answer.
// The connection is kept for the next input after modes 1 and up, unless
// the head frames the answer itself, the status is an interim 1xx or the
// header line holds a byte no field line may hold: the client may read such
// an answer as unfinished and would wait for the rest until the server gave
// up on the connection. A connection reused saves a TLS handshake, which
// costs the most here.
//
// Properties: no answer crashes or hangs the transport; the body kept is at
// most 64 KiB; the kind follows the status (2xx delivered, 408, 429 and
// anything but 4xx retried, other 4xx dropped, no status retried); every
// delay lies within the documented bounds; an acknowledgement body of any
// content is read without harm.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "QuietProtobuf.h"
#include "RawTlsServer.h"
#include "InputFiles.h"
#include "TempDir.h"
#include "lxfb_upload.pb.h"
#include "test_pki.h"
#include "transport.h"
#include "upload_policy.h"

namespace {

struct Peer {
    lxtest::TempDir dir{"lxfb-fuzz-answer"};
    lxfb_test::TestPki pki;
    std::unique_ptr<lxfuzz::RawTlsServer> server;
    std::unique_ptr<lxfb::Transport> transport;
};

Peer* g_peer = nullptr;

void stopPeer() {
    delete g_peer;
    g_peer = nullptr;
}

void checkDelays(const lxfb::UploadAnswer& answer) {
    for (int failures = 1; failures <= 12; ++failures) {
        for (double unit : {0.0, 0.5, 0.999999}) {
            const lxfb::Millis delay = lxfb::retryDelay(failures, unit, answer.retryAfterSeconds);
            if (answer.retryAfterSeconds > 0) {
                const long capped = answer.retryAfterSeconds < lxfb::kMaxRetryAfterSeconds
                                        ? answer.retryAfterSeconds
                                        : lxfb::kMaxRetryAfterSeconds;
                FUZZ_CHECK(delay.count() == capped * 1000, "Retry-After %ld gave %lld ms",
                           answer.retryAfterSeconds, static_cast<long long>(delay.count()));
                continue;
            }
            FUZZ_CHECK(delay >= lxfb::kFirstRetryDelay / 2 && delay <= lxfb::kMaxRetryDelay,
                       "failure %d: delay %lld ms out of bounds", failures,
                       static_cast<long long>(delay.count()));
        }
    }
}

bool mentions(std::string head, const char* what) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return head.find(what) != std::string::npos;
}

bool framesItself(const std::string& head) {
    return mentions(head, "content-length") || mentions(head, "transfer-encoding") ||
           mentions(head, "connection");
}

// Printable ASCII and tabs only: what a field line of a well-formed answer holds.
bool plainLine(const std::string& line) {
    return std::all_of(line.begin(), line.end(),
                       [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

std::string framed(const std::string& head, const std::string& body) {
    return head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void serveAnswer(const uint8_t* data, size_t size) {
    const uint8_t mode = size > 0 ? data[0] : 0;
    std::string text =
        size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    lxfuzz::RawTlsServer& server = *g_peer->server;
    if (mode == 0) return server.setAnswer(text, false);
    if (mode == 1) {
        const size_t blank = text.find("\r\n\r\n");
        if (blank == std::string::npos) return server.setAnswer(text, false);
        const std::string head = text.substr(0, blank);
        if (framesItself(head)) return server.setAnswer(text, false);
        return server.setAnswer(framed(head, text.substr(blank + 4)), true);
    }
    unsigned status = 200;
    if (text.size() >= 2)
        status = (static_cast<uint8_t>(text[0]) | static_cast<uint8_t>(text[1]) << 8) % 1000;
    text.erase(0, std::min<size_t>(2, text.size()));
    const size_t end = std::min(text.find('\n'), text.size());
    std::string header = text.substr(0, end);
    header.erase(std::remove(header.begin(), header.end(), '\r'), header.end());
    const std::string body = end < text.size() ? text.substr(end + 1) : std::string();
    char statusLine[32];
    std::snprintf(statusLine, sizeof statusLine, "HTTP/1.1 %03u Fuzz", status);
    const std::string head = std::string(statusLine) + (header.empty() ? "" : "\r\n" + header);
    server.setAnswer(framed(head, body),
                     status >= 200 && plainLine(header) && !framesItself(header));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lxfuzz::silenceProtobufLog();
    g_peer = new Peer;
    g_peer->pki = lxfb_test::makeTestPki(g_peer->dir.path());
    g_peer->server =
        std::make_unique<lxfuzz::RawTlsServer>(g_peer->pki.serverCert, g_peer->pki.serverKey);
    g_peer->transport = lxfb::Transport::create(g_peer->pki.caCert);
    FUZZ_CHECK(g_peer->transport, "cannot create the transport");
    std::atexit(stopPeer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serveAnswer(data, size);

    const lxfb::ServerInfo server{"127.0.0.1", static_cast<uint16_t>(g_peer->server->port())};
    const lxfb::Secret noCertificate;
    const lxfb::ProxyInfo noProxy;
    const std::string guid = "fuzz-guid";
    const std::string body = "not inspected by this peer";
    const lxfb::UploadRequest request{server, noCertificate, noProxy, guid, body};
    const lxfb::UploadAnswer answer = g_peer->transport->post(request, [] { return false; });

    FUZZ_CHECK(answer.body.size() <= 64 * 1024, "kept a body of %zu bytes", answer.body.size());
    FUZZ_CHECK(answer.retryAfterSeconds == -1 || answer.retryAfterSeconds > 0, "Retry-After %ld",
               answer.retryAfterSeconds);
    if (answer.httpStatus == 0) {
        FUZZ_CHECK(answer.kind == lxfb::AnswerKind::kRetry, "no status but not retried");
    } else {
        FUZZ_CHECK(answer.kind == lxfb::classifyHttpStatus(answer.httpStatus),
                   "kind does not follow status %ld", answer.httpStatus);
        const long s = answer.httpStatus;
        const lxfb::AnswerKind expected = s >= 200 && s <= 299 ? lxfb::AnswerKind::kDelivered
                                          : s >= 400 && s <= 499 && s != 408 && s != 429
                                              ? lxfb::AnswerKind::kDrop
                                              : lxfb::AnswerKind::kRetry;
        FUZZ_CHECK(answer.kind == expected, "status %ld classified wrongly", s);
    }
    checkDelays(answer);
    if (answer.kind == lxfb::AnswerKind::kDelivered) {
        lxfb::upload::BatchAck ack;
        if (ack.ParseFromString(answer.body))
            FUZZ_CHECK(ack.has_batch_id(), "an acknowledgement without batch id");
    }
    return 0;
}
