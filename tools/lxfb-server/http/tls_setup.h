#ifndef LXFB_SERVER_TLS_SETUP_H
#define LXFB_SERVER_TLS_SETUP_H

#include <openssl/ssl.h>

#include <string>

namespace lxfb_server {

struct TlsFiles {
    std::string cert_path;       // PEM, the server certificate then its chain
    std::string key_path;        // PEM private key
    std::string client_ca_path;  // PEM CAs for client certificates; "" for none
};

// Loads the files into `ctx`; with a client CA, a client without a
// certificate that CA issued fails the handshake. Returns "" or the reason.
std::string ConfigureTls(SSL_CTX& ctx, const TlsFiles& files);

}  // namespace lxfb_server

#endif
