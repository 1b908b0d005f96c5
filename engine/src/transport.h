// One HTTPS POST per request through a libcurl easy handle that the context
// keeps, so the connection is reused between requests and, when the server
// closes it, the next one resumes the TLS session of the last (libcurl keeps
// the sessions in the handle's cache).
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CurlPtr.h"
#include "OpenSslPtr.h"
#include "context_options.h"
#include "upload_policy.h"

namespace lxfb {

struct UploadRequest {
    const ServerInfo& server;
    const Secret& clientCertPem;
    const ProxyInfo& proxy;
    const std::string& guid;
    const std::string& gzipBody;
};

struct UploadAnswer {
    AnswerKind kind = AnswerKind::kRetry;
    long httpStatus = 0;            // 0 when no answer came
    long retryAfterSeconds = -1;    // -1 when the server gave none
    bool unreachable = false;       // no connection could be made (refused, no route)
    std::string detail;             // network error text, or empty
    std::string body;               // the answer's body, at most 64 KiB
};

constexpr char kUploadPath[] = "/lxfb/v1/batches";

std::string uploadUrl(const ServerInfo& server);

struct TransportCounters {
    uint64_t connections = 0;  // new connections made
    uint64_t resumed = 0;      // of those, TLS handshakes that resumed a session
};

class Transport {
public:
    // `extraCaFile` is read now when it exists; its certificates are trusted
    // besides the system's store.
    static std::unique_ptr<Transport> create(const std::string& extraCaFile);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // `shouldAbort` is polled during the transfer; true cuts it short.
    UploadAnswer post(const UploadRequest& request, const std::function<bool()>& shouldAbort);
    const TransportCounters& counters() const { return counters_; }

private:
    Transport() = default;
    void loadExtraCa(const std::string& path);
    static CURLcode addExtraCa(CURL* easy, void* sslContext, void* self);
    void noteConnection(CURL* easy, bool resumed);

    lx::CurlEasy easy_;
    std::vector<lx::X509Ptr> extraCa_;
    TransportCounters counters_;
};

}  // namespace lxfb
