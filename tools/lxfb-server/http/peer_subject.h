#ifndef LXFB_SERVER_PEER_SUBJECT_H
#define LXFB_SERVER_PEER_SUBJECT_H

#include <openssl/ssl.h>

#include <string>

namespace lxfb_server {

// The verified client certificate's subject in RFC 2253 form, or "" when the
// client presented none.
std::string PeerSubject(const SSL* ssl);

}  // namespace lxfb_server

#endif
