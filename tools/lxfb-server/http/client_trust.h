#ifndef LXFB_SERVER_CLIENT_TRUST_H
#define LXFB_SERVER_CLIENT_TRUST_H

#include <openssl/ssl.h>

#include <mutex>
#include <string>
#include <vector>

#include "OpenSslPtr.h"

namespace lxfb_server {

// The store client certificates are verified against when revocation lists
// are in use: the client CAs and the CRLs of the --crl files, checked for
// the client's own certificate. Reloading builds a new store; a handshake
// takes the store current when it starts, so connections open at a reload
// keep theirs and none is dropped.
class ClientTrust {
public:
    // `ca_path`: the --client-ca file; `crl_paths`: the --crl files.
    ClientTrust(std::string ca_path, std::vector<std::string> crl_paths);

    bool enabled() const { return !crl_paths_.empty(); }
    // Reads the CA file once and the CRL files; "" or the reason.
    std::string Load();
    // Reads the CRL files again; on failure the store in use stays.
    std::string Reload();
    // Makes `ssl` verify its client against the current store.
    void Apply(SSL& ssl) const;
    // A resumed session was verified when it began, perhaps before a reload:
    // checks its client certificate against the current store. X509_V_OK, or
    // the X509_V_ERR_* verdict.
    long CheckResumed(SSL& ssl) const;
    size_t crl_count() const;

private:
    std::string BuildStore();

    const std::string ca_path_;
    const std::vector<std::string> crl_paths_;
    std::vector<lx::X509Ptr> cas_;  // read once by Load(), then only read
    mutable std::mutex mutex_;      // guards store_ and crl_count_
    lx::X509StorePtr store_;
    size_t crl_count_ = 0;
};

}  // namespace lxfb_server

#endif
