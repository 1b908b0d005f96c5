#ifndef LXFB_TEST_TEST_PKI_H
#define LXFB_TEST_TEST_PKI_H

#include <memory>
#include <string>
#include <vector>

namespace lxfb_test {

// PEM files of a certificate and its key.
struct CertFiles {
    std::string cert;
    std::string key;
};

// A throw-away certificate authority that writes its certificates as PEM files.
class TestCa {
public:
    // Makes the CA's key and self-signed certificate, written as
    // <dir>/<name>-ca.pem.
    TestCa(const std::string& dir, const std::string& name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_path() const { return ca_path_; }

    // A server certificate for 127.0.0.1 and localhost.
    CertFiles IssueServer(const std::string& file_stem);
    // A client certificate with the subject CN=<common_name>,O=Lumorandix Test.
    CertFiles IssueClient(const std::string& file_stem, const std::string& common_name);
    // A CRL of this CA naming the certificates in `revoked` (their PEM files),
    // in force from an hour ago for `valid_seconds` (negative: past its next
    // update already), written as <dir>/<file_stem>.crl.pem; returns its path.
    std::string WriteCrl(const std::string& file_stem, const std::vector<std::string>& revoked,
                         long valid_seconds = 7 * 24 * 3600);

private:
    struct Keys;
    CertFiles Issue(const std::string& file_stem, const std::string& common_name, bool server);

    std::string dir_;
    std::string ca_path_;
    std::unique_ptr<Keys> keys_;
};

}  // namespace lxfb_test

#endif
