// One HTTPS POST per request, each on an easy handle of its own: libcurl
// 7.88 keeps a pointer to the last header it stored across the transfers of
// a handle, and a folded first header line in the next answer writes
// through it into freed memory. The connections, TLS sessions and DNS
// answers live in a share handle that the context keeps, so the connection
// is reused between requests and, when the server closes it, the next one
// resumes the TLS session of the last. Every connection verifies the server
// against one trust store that the transport builds at its first connection
// and keeps: parsing the system's CA file is the dearest part of a new
// connection, and libcurl would parse it again for each one.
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
    long httpStatus = 0;          // 0 when no answer came
    long retryAfterSeconds = -1;  // -1 when the server gave none
    bool unreachable = false;     // no connection could be made (refused, no route)
    std::string detail;           // network error text, or empty
    std::string body;             // the answer's body, at most 64 KiB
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
    // besides the system's CA file and folder (libcurl's defaults), which
    // are read once, at the first connection. A CRL file beside it
    // (server-ca.pem: server-ca.crl.pem), when present, is read now too: the
    // server's certificate must then be on none of its lists, and its
    // issuer must have a list in force there.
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
    void loadCrls(const std::string& path);
    bool buildTrustStore(std::string* error);
    static CURLcode useTrustStore(CURL* easy, void* sslContext, void* self);
    void noteConnection(CURL* easy, bool resumed);

    lx::CurlShare share_;
    std::string systemCaFile_;  // libcurl's default CA file, or empty
    std::string systemCaPath_;  // libcurl's default CA folder, or empty
    std::vector<lx::X509Ptr> extraCa_;
    std::vector<lx::X509CrlPtr> crls_;
    std::string crlError_;    // a CRL file that is there but cannot be used: no connection is made
    lx::X509StorePtr trust_;  // null until the first connection built it
    TransportCounters counters_;
};

}  // namespace lxfb
