// A throw-away certificate authority with a server and a client certificate,
// written as PEM files into a directory.
#pragma once

#include <string>

namespace lxfb_test {

struct TestPki {
    std::string caCert;      // CA certificate file
    std::string serverCert;  // for 127.0.0.1
    std::string serverKey;
    std::string clientCert;      // certificate and key in one PEM file
    std::string clientPem;       // that file's content
    std::string otherClientPem;  // certificate and key from a CA nobody trusts
    // Revocation lists of the CA, as PEM text.
    std::string crlRevokingNothing;
    std::string crlRevokingServer;
    std::string crlPastNextUpdate;  // revokes nothing, but is out of date
};

// Throws std::runtime_error when OpenSSL fails.
TestPki makeTestPki(const std::string& dir);

}  // namespace lxfb_test
