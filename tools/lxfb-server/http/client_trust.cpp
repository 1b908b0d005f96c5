#include "http/client_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

namespace lxfb_server {
namespace {

std::string OpenSslReason(const std::string& what) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return what;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return what + ": " + buffer;
}

// Every CRL of a PEM file; at least one, or the reason in `error`.
std::vector<lx::X509CrlPtr> ReadCrls(const std::string& path, std::string& error) {
    std::vector<lx::X509CrlPtr> crls;
    lx::BioPtr in(BIO_new_file(path.c_str(), "r"));
    if (!in) {
        error = OpenSslReason("cannot read CRL file " + path);
        return {};
    }
    while (X509_CRL* crl = PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr)) {
        crls.push_back(lx::X509CrlPtr::adopt(crl));
    }
    // The loop ends at the end of the file, which OpenSSL reports as an error;
    // anything else is a damaged block.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        error = OpenSslReason("damaged CRL in " + path);
        return {};
    }
    ERR_clear_error();
    if (crls.empty()) error = "no CRL in " + path;
    return crls;
}

}  // namespace

ClientTrust::ClientTrust(std::string ca_path, std::vector<std::string> crl_paths)
    : ca_path_(std::move(ca_path)), crl_paths_(std::move(crl_paths)) {}

std::string ClientTrust::Load() {
    if (!enabled()) return {};
    if (ca_path_.empty()) return "--crl needs --client-ca";
    lx::BioPtr in(BIO_new_file(ca_path_.c_str(), "r"));
    if (!in) return OpenSslReason("cannot load client CA " + ca_path_);
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        // Decoded now, before handshakes share them (see tls_setup.cpp).
        X509_check_purpose(cert, -1, 0);
        cas_.push_back(lx::X509Ptr::adopt(cert));
    }
    ERR_clear_error();
    if (cas_.empty()) return "no CA certificate in " + ca_path_;
    return BuildStore();
}

std::string ClientTrust::Reload() {
    if (!enabled()) return {};
    return BuildStore();
}

std::string ClientTrust::BuildStore() {
    lx::X509StorePtr store(X509_STORE_new());
    if (!store) return "out of memory";
    for (const lx::X509Ptr& ca : cas_) X509_STORE_add_cert(store.get(), ca.get());
    size_t count = 0;
    for (const std::string& path : crl_paths_) {
        std::string error;
        const std::vector<lx::X509CrlPtr> crls = ReadCrls(path, error);
        if (!error.empty()) return error;
        for (const lx::X509CrlPtr& crl : crls) {
            if (X509_STORE_add_crl(store.get(), crl.get()) != 1) {
                return OpenSslReason("cannot use a CRL of " + path);
            }
            ++count;
        }
    }
    // The client's own certificate must be on no list, and its issuer must
    // have a list that is in force: without one, or with one past its next
    // update, the handshake fails (closed, never open).
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = std::move(store);
    crl_count_ = count;
    return {};
}

void ClientTrust::Apply(SSL& ssl) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (store_) SSL_set1_verify_cert_store(&ssl, store_.get());  // takes a reference
}

long ClientTrust::CheckResumed(SSL& ssl) const {
    lx::X509StorePtr store;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        store = lx::X509StorePtr::retain(store_.get());
    }
    if (!store) return X509_V_OK;
    const lx::X509Ptr peer(SSL_get1_peer_certificate(&ssl));
    if (!peer) return X509_V_ERR_UNSPECIFIED;
    lx::X509StoreCtxPtr check(X509_STORE_CTX_new());
    if (!check || X509_STORE_CTX_init(check.get(), store.get(), peer.get(),
                                      SSL_get_peer_cert_chain(&ssl)) != 1) {
        ERR_clear_error();
        return X509_V_ERR_OUT_OF_MEM;
    }
    X509_STORE_CTX_set_default(check.get(), "ssl_client");
    const long verdict =
        X509_verify_cert(check.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(check.get());
    ERR_clear_error();
    return verdict;
}

size_t ClientTrust::crl_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crl_count_;
}

}  // namespace lxfb_server
