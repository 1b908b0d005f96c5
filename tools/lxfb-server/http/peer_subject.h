#ifndef LXFB_SERVER_PEER_SUBJECT_H
#define LXFB_SERVER_PEER_SUBJECT_H

#include <openssl/ssl.h>

#include <string>

namespace lxfb_server {

// The verified client certificate's subject in RFC 2253 form, or "" when the
// client presented none.
std::string PeerSubject(const SSL* ssl);

// Whom the GUIDs a client writes belong to: "subject=S; issuer=I" of its
// verified certificate (both RFC 2253, where ';' inside a name is escaped),
// or "" without one. A certificate re-issued under the same names by the
// same CA keeps the identity; one under another name does not.
std::string PeerIdentity(const SSL* ssl);

}  // namespace lxfb_server

#endif
