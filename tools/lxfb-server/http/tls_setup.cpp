#include "http/tls_setup.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "OpenSslPtr.h"

namespace lxfb_server {
namespace {

std::string Reason(const std::string& what, const std::string& path) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what + " " + path;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return text;
}

std::string RequireClientCertificates(SSL_CTX& ctx, const std::string& ca_path) {
    if (SSL_CTX_load_verify_locations(&ctx, ca_path.c_str(), nullptr) != 1) {
        return Reason("cannot load client CA", ca_path);
    }
    lx::X509NameStackPtr names(SSL_load_client_CA_file(ca_path.c_str()));
    if (!names) return Reason("no CA certificate in", ca_path);
    SSL_CTX_set_client_CA_list(&ctx, names.release());  // the context adopts it
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return {};
}

// OpenSSL decodes a certificate's extensions on first use and caches them in
// the certificate, under its lock. The certificates of the context are shared
// by every handshake, and io threads reading that cache while another thread
// fills it race (found by ThreadSanitizer on concurrent client handshakes), so
// they are decoded here, before any handshake runs.
void CacheCertificateExtensions(SSL_CTX& ctx) {
    if (X509* own = SSL_CTX_get0_certificate(&ctx)) X509_check_purpose(own, -1, 0);
    STACK_OF(X509)* chain = nullptr;
    if (SSL_CTX_get0_chain_certs(&ctx, &chain) == 1 && chain != nullptr) {
        for (int i = 0; i < sk_X509_num(chain); ++i)
            X509_check_purpose(sk_X509_value(chain, i), -1, 0);
    }
    X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
    if (store == nullptr) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_check_purpose(cert, -1, 0);
    }
}

// TLS 1.2 with forward secrecy and an AEAD cipher only: no CBC suite (its
// MAC-then-encrypt construction is the one padding oracles attack), no
// static RSA key exchange. TLS 1.3 keeps OpenSSL's default suites, all AEAD.
const char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

std::string ConfigureTls(SSL_CTX& ctx, const TlsFiles& files) {
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(&ctx, kTls12Ciphers) != 1) {
        return Reason("cannot set the TLS 1.2 cipher suites for", files.cert_path);
    }
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, files.cert_path.c_str()) != 1) {
        return Reason("cannot load certificate", files.cert_path);
    }
    if (SSL_CTX_use_PrivateKey_file(&ctx, files.key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
        return Reason("cannot load private key", files.key_path);
    }
    if (SSL_CTX_check_private_key(&ctx) != 1) {
        return Reason("private key does not match certificate", files.cert_path);
    }
    // With peer verification on, OpenSSL refuses to resume a session (alert
    // 80, internal error) unless the context names the sessions it issued.
    static const unsigned char kSessionContext[] = "lxfb-server";
    if (SSL_CTX_set_session_id_context(&ctx, kSessionContext, sizeof kSessionContext - 1) != 1) {
        return Reason("cannot set the session id context for", files.cert_path);
    }
    if (!files.client_ca_path.empty()) {
        std::string error = RequireClientCertificates(ctx, files.client_ca_path);
        if (!error.empty()) return error;
    }
    CacheCertificateExtensions(ctx);
    return {};
}

}  // namespace lxfb_server
