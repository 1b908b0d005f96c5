// The engine's reading of the feedback server's answer: the raw bytes of an
// HTTP response (status line, headers, body) come back over a real TLS
// connection to the engine's transport, which turns them into a status, a
// Retry-After and a body; the upload policy then decides what the batch's
// fate is and how long to wait.
//
// Input: a mode byte, then the answer. Mode 0: the answer is sent as it is
// and the connection closed. Any other mode: the answer is a head and a body
// split at the first blank line, sent with a Content-Length of our own on a
// connection kept for the next input (a connection reused saves a TLS
// handshake per input); a head that frames itself is sent as it is.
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
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "QuietProtobuf.h"
#include "RawTlsServer.h"
#include "ScratchDir.h"
#include "lxfb_upload.pb.h"
#include "test_pki.h"
#include "transport.h"
#include "upload_policy.h"

namespace {

struct Peer {
    lxfuzz::ScratchDir dir{"lxfb-fuzz-answer"};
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
                FUZZ_CHECK(delay.count() == capped * 1000, "Retry-After %ld gave %lld ms", answer.retryAfterSeconds,
                           static_cast<long long>(delay.count()));
                continue;
            }
            FUZZ_CHECK(delay >= lxfb::kFirstRetryDelay / 2 && delay <= lxfb::kMaxRetryDelay,
                       "failure %d: delay %lld ms out of bounds", failures, static_cast<long long>(delay.count()));
        }
    }
}

bool mentions(std::string head, const char* what) {
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head.find(what) != std::string::npos;
}

void serveAnswer(const uint8_t* data, size_t size) {
    const bool framed = size > 0 && data[0] != 0;
    const std::string text = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    const size_t blank = text.find("\r\n\r\n");
    if (!framed || blank == std::string::npos) {
        g_peer->server->setAnswer(text, false);
        return;
    }
    const std::string head = text.substr(0, blank);
    const std::string body = text.substr(blank + 4);
    if (mentions(head, "content-length") || mentions(head, "transfer-encoding") || mentions(head, "connection")) {
        g_peer->server->setAnswer(text, false);
        return;
    }
    g_peer->server->setAnswer(head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lxfuzz::silenceProtobufLog();
    g_peer = new Peer;
    g_peer->pki = lxfb_test::makeTestPki(g_peer->dir.path());
    g_peer->server = std::make_unique<lxfuzz::RawTlsServer>(g_peer->pki.serverCert, g_peer->pki.serverKey);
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
        FUZZ_CHECK(answer.kind == lxfb::classifyHttpStatus(answer.httpStatus), "kind does not follow status %ld",
                   answer.httpStatus);
        const long s = answer.httpStatus;
        const lxfb::AnswerKind expected = s >= 200 && s <= 299                  ? lxfb::AnswerKind::kDelivered
                                          : s >= 400 && s <= 499 && s != 408 && s != 429 ? lxfb::AnswerKind::kDrop
                                                                                       : lxfb::AnswerKind::kRetry;
        FUZZ_CHECK(answer.kind == expected, "status %ld classified wrongly", s);
    }
    checkDelays(answer);
    if (answer.kind == lxfb::AnswerKind::kDelivered) {
        lxfb::upload::BatchAck ack;
        if (ack.ParseFromString(answer.body)) FUZZ_CHECK(ack.has_batch_id(), "an acknowledgement without batch id");
    }
    return 0;
}
