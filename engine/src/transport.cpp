#include "transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "errors.h"
#include "file_io.h"
#include "lxfbeng.h"
#include "log.h"

#define LXFB_LOG_MODULE "upload"

namespace lxfb {
namespace {

constexpr size_t kMaxAnswerBody = 64 * 1024;
constexpr size_t kMaxCaFileBytes = 4u << 20;
constexpr size_t kMaxCrlFileBytes = 16u << 20;

// TLS 1.2 with forward secrecy and an AEAD cipher only (no CBC suite, no
// static RSA key exchange), as the feedback server offers; TLS 1.3 keeps
// the library's default suites, all AEAD.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// server-ca.pem -> server-ca.crl.pem
std::string crlPathBeside(const std::string& caPath) {
    const std::string suffix = ".pem";
    const bool pem = caPath.size() >= suffix.size() &&
                     caPath.compare(caPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (pem ? caPath.substr(0, caPath.size() - suffix.size()) : caPath) + ".crl.pem";
}

struct TransferState {
    CURL* easy = nullptr;
    std::string body;
    const std::function<bool()>* shouldAbort = nullptr;
    bool sessionResumed = false;
};

// Called once the connection is up, before the request goes out: the only
// moment the connection's TLS state can be asked for.
int noteHandshake(void* user, char*, char*, int, int) {
    auto* state = static_cast<TransferState*>(user);
    if (state == nullptr) return CURL_PREREQFUNC_OK;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(state->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK &&
        info != nullptr && info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr)
        state->sessionResumed = SSL_session_reused(static_cast<SSL*>(info->internals)) == 1;
    return CURL_PREREQFUNC_OK;
}

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    const size_t room = kMaxAnswerBody - state->body.size();
    state->body.append(data, bytes < room ? bytes : room);
    return bytes;
}

int checkAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(user);
    return (*state->shouldAbort)() ? 1 : 0;
}

std::string authority(const std::string& host) {
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

long proxyType(int type) {
    switch (type) {
    case LX_FB_PROXY_SOCKS4:
        return CURLPROXY_SOCKS4;
    // Let the proxy resolve the server's name, as a browser would.
    case LX_FB_PROXY_SOCKS5:
        return CURLPROXY_SOCKS5_HOSTNAME;
    default:
        return CURLPROXY_HTTP;
    }
}

void setProxy(CURL* easy, const ProxyInfo& proxy) {
    if (proxy.type == LX_FB_PROXY_NONE) {
        // An empty proxy also keeps libcurl from reading *_proxy variables:
        // the plug-in decides about the system proxy.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, authority(proxy.host).c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, proxyType(proxy.type));
    if (proxy.type == LX_FB_PROXY_HTTP) curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!proxy.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
}

void setClientCertificate(CURL* easy, const Secret& pem) {
    if (pem.empty()) return;
    // The same PEM holds both; OpenSSL picks the matching block for each.
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
}

}  // namespace

std::string uploadUrl(const ServerInfo& server) {
    return "https://" + authority(server.host) + ":" + std::to_string(server.port) + kUploadPath;
}

std::unique_ptr<Transport> Transport::create(const std::string& extraCaFile) {
    std::unique_ptr<Transport> transport(new Transport());
    transport->share_.reset(curl_share_init());
    if (!transport->share_) return nullptr;
    // Only the uploader's thread uses the share, so it needs no lock callbacks.
    for (const curl_lock_data kind :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
        if (curl_share_setopt(transport->share_.get(), CURLSHOPT_SHARE, kind) != CURLSHE_OK)
            return nullptr;
    // A fresh handle reports the CA file and folder libcurl was built to use.
    const lx::CurlEasy probe(curl_easy_init());
    if (!probe) return nullptr;
    char* path = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
        transport->systemCaFile_ = path;
    path = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
        transport->systemCaPath_ = path;
    transport->loadExtraCa(extraCaFile);
    transport->loadCrls(crlPathBeside(extraCaFile));
    return transport;
}

Transport::~Transport() = default;

void Transport::loadExtraCa(const std::string& path) {
    // Read like an attached file: a FIFO or device in its place is refused, not waited on.
    std::string pem;
    const ReadStatus status = readFileLimited(path, kMaxCaFileBytes, &pem);
    if (status == ReadStatus::kMissing) return;
    lx::BioPtr bio(status == ReadStatus::kOk
                       ? BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))
                       : nullptr);
    if (!bio) {
        LXFB_LOG(kLogWarning, 0, "cannot read %s", path.c_str());
        return;
    }
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        extraCa_.emplace_back(cert);
    ERR_clear_error();
    LXFB_LOG(extraCa_.empty() ? kLogWarning : kLogInfo, 0, "%zu extra trusted certificates from %s",
             extraCa_.size(), path.c_str());
}

void Transport::loadCrls(const std::string& path) {
    std::string pem;
    const ReadStatus status = readFileLimited(path, kMaxCrlFileBytes, &pem);
    if (status == ReadStatus::kMissing) return;
    // There but unusable: refusing every server is safer than not checking.
    lx::BioPtr bio(status == ReadStatus::kOk
                       ? BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))
                       : nullptr);
    if (!bio) {
        crlError_ = "cannot read " + path;
    } else {
        while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr))
            crls_.push_back(lx::X509CrlPtr::adopt(crl));
        if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE)
            crlError_ = "damaged CRL in " + path;
        else if (crls_.empty()) crlError_ = "no CRL in " + path;
        ERR_clear_error();
    }
    if (!crlError_.empty()) {
        crls_.clear();
        LXFB_LOG(kLogError, 0, "%s: no server is trusted until it is put right", crlError_.c_str());
        return;
    }
    LXFB_LOG(kLogInfo, 0, "%zu certificate revocation lists from %s", crls_.size(), path.c_str());
}

// The same trust libcurl gives a connection by itself (its CA file, its CA
// folder, which OpenSSL reads lazily, certificate by certificate, and the
// chain flags it sets), plus the extra certificates.
bool Transport::buildTrustStore(std::string* error) {
    if (!crlError_.empty()) {
        *error = crlError_;
        return false;
    }
    lx::X509StorePtr store(X509_STORE_new());
    if (!store) {
        *error = "out of memory";
        return false;
    }
    if (!systemCaFile_.empty() && X509_STORE_load_file(store.get(), systemCaFile_.c_str()) != 1) {
        ERR_clear_error();
        *error = "error setting certificate file: " + systemCaFile_;
        return false;
    }
    if (!systemCaPath_.empty() && X509_STORE_load_path(store.get(), systemCaPath_.c_str()) != 1) {
        ERR_clear_error();
        *error = "error setting certificate path: " + systemCaPath_;
        return false;
    }
    for (const auto& cert : extraCa_) X509_STORE_add_cert(store.get(), cert.get());
    ERR_clear_error();  // a certificate already in the file is refused harmlessly
    // Any certificate of the store ends a chain, so a server's own
    // certificate or an intermediate can be trusted in server-ca.pem.
    unsigned long flags = X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN;
    for (const auto& crl : crls_) X509_STORE_add_crl(store.get(), crl.get());
    ERR_clear_error();  // a list given twice is refused harmlessly
    // The server's own certificate; a missing or outdated list for its
    // issuer fails the handshake too (closed, not open).
    if (!crls_.empty()) flags |= X509_V_FLAG_CRL_CHECK;
    X509_STORE_set_flags(store.get(), flags);
    trust_ = std::move(store);
    return true;
}

CURLcode Transport::useTrustStore(CURL*, void* sslContext, void* self) {
    // Takes a reference of its own: the store outlives every connection.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext),
                            static_cast<Transport*>(self)->trust_.get());
    return CURLE_OK;
}

void Transport::noteConnection(CURL* easy, bool resumed) {
    long made = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made <= 0) return;
    counters_.connections += static_cast<uint64_t>(made);
    if (resumed) ++counters_.resumed;
    LXFB_LOG(kLogDebug, 0, "new connection (%s); %" PRIu64 " connections, %" PRIu64 " resumed",
             resumed ? "TLS session resumed" : "full TLS handshake", counters_.connections,
             counters_.resumed);
}

UploadAnswer Transport::post(const UploadRequest& request,
                             const std::function<bool()>& shouldAbort) {
    UploadAnswer answer;
    // Not kept when it fails, so that a CA file put right is read next time.
    if (!trust_ && !buildTrustStore(&answer.detail)) return answer;
    const lx::CurlEasy handle(curl_easy_init());
    if (!handle) {
        answer.detail = "out of memory";
        return answer;
    }
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());

    lx::CurlHeaders headers;
    if (!lx::appendCurlHeader(headers, "Content-Type: application/x-protobuf") ||
        !lx::appendCurlHeader(headers, "Content-Encoding: gzip") ||
        !lx::appendCurlHeader(headers, "X-Lxfb-Guid: " + request.guid) ||
        !lx::appendCurlHeader(headers, "Expect:")) {
        answer.detail = "out of memory";
        return answer;
    }

    TransferState state;
    state.easy = easy;
    state.shouldAbort = &shouldAbort;
    char errorText[CURL_ERROR_SIZE] = "";
    const std::string url = uploadUrl(request.server);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.gzipBody.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.gzipBody.size()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
    // libcurl loads nothing itself: the connection gets the store built once.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transport::useTrustStore);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    setClientCertificate(easy, request.clientCertPem);
    setProxy(easy, request.proxy);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // A request is written in a few TLS records; none may wait for an ACK.
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &checkAbort);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &noteHandshake);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);

    const CURLcode code = curl_easy_perform(easy);
    // The handle outlives the locals below it; nothing may point into them.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
    if (code != CURLE_OK) {
        answer.detail = errorText[0] ? errorText : curl_easy_strerror(code);
        answer.unreachable = code == CURLE_COULDNT_CONNECT;
        long osError = 0;
        // The common case said the way a user reads it, for the host's status too.
        if (code == CURLE_COULDNT_CONNECT && request.proxy.type == 0 &&
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
            osError == ECONNREFUSED)
            answer.detail = "connection refused " + request.server.host + ":" +
                            std::to_string(request.server.port);
        return answer;
    }
    noteConnection(easy, state.sessionResumed);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.httpStatus);
    curl_off_t retryAfter = -1;
    if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
        answer.retryAfterSeconds = static_cast<long>(retryAfter);
    answer.kind = classifyHttpStatus(answer.httpStatus);
    answer.body = std::move(state.body);
    return answer;
}

}  // namespace lxfb
