/*
 * Turns the names in a TLS peer's certificate into text, giving an empty string when there is no
 * connection or certificate.
 */
#include "http/peer_subject.h"

#include "OpenSslPtr.h"

namespace lxfb_server {

namespace {

std::string NameText(const X509_NAME* name) {
    lx::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) return {};
    if (X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied before `out` frees it.
    const long length = BIO_get_mem_data(out.get(), &data);
    if (length <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

std::string PeerSubject(const SSL* ssl) {
    if (ssl == nullptr) return {};
    // The get1 call hands over a reference that X509Ptr must release; the subject name is borrowed
    // from the certificate and valid only while `cert` lives.
    lx::X509Ptr cert(SSL_get1_peer_certificate(ssl));
    if (!cert) return {};
    return NameText(X509_get_subject_name(cert.get()));
}

std::string PeerIdentity(const SSL* ssl) {
    if (ssl == nullptr) return {};
    lx::X509Ptr cert(SSL_get1_peer_certificate(ssl));
    if (!cert) return {};
    return "subject=" + NameText(X509_get_subject_name(cert.get())) +
           "; issuer=" + NameText(X509_get_issuer_name(cert.get()));
}

}  // namespace lxfb_server
