/*
 * Builds two certificate authorities in memory with OpenSSL: one signs a server certificate, a
 * client certificate and three revocation lists, the other a client certificate of its own. Keys
 * come first, then the CA certificate, then what it signs, because signing needs the CA's key and
 * its subject name. The results leave as PEM text, part of it in files whose paths are returned.
 * The CA keys are not among them, so nothing more can be signed by these CAs once makeTestPki
 * returns. A failed check throws, and the owning pointers free what they hold.
 */
#include "test_pki.h"

#include "OpenSslPtr.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lxfb_test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

lx::EvpPkeyPtr newKey() {
    lx::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context names issuer and subject, from which OpenSSL works out values such as "hash", a
// digest of the subject's public key. X509_add_ext stores a copy, so the extension made here is
// freed afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer and issuerKey give a self-signed certificate. The subject must be set before the
// issuer name is taken from it, the public key before the extensions that hash it, and the
// signature comes last because it covers the rest.
lx::X509Ptr issue(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                  long serial, const std::vector<std::pair<int, const char*>>& extensions) {
    lx::X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions count from 0, so 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (const auto& ext : extensions) addExtension(cert.get(), signer, ext.first, ext.second);
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Either argument may be null and is then left out; with both, the key follows the certificate.
// The key is unencrypted, since no cipher is given.
std::string pemOf(X509* cert, EVP_PKEY* key) {
    lx::BioPtr bio(BIO_new(BIO_s_mem()));
    if (cert) check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    if (key)
        check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "key");
    // data points into the BIO's own buffer, so the bytes are copied out before bio is freed.
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

lx::X509Ptr makeCa(const char* name, EVP_PKEY* key) {
    return issue(name, key, nullptr, nullptr, 1,
                 {{NID_basic_constraints, "critical,CA:TRUE"},
                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                  {NID_subject_key_identifier, "hash"}});
}

lx::X509Ptr makeClient(const char* name, EVP_PKEY* key, X509* ca, EVP_PKEY* caKey, long serial) {
    return issue(name, key, ca, caKey, serial,
                 {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, "critical,digitalSignature"},
                  {NID_ext_key_usage, "clientAuth"}});
}

// A CRL of `ca` naming the certificates of `serials`, in force from an
// hour ago until `nextUpdateSeconds` from now.
std::string crlOf(X509* ca, EVP_PKEY* caKey, const std::vector<long>& serials,
                  long nextUpdateSeconds) {
    lx::X509CrlPtr crl(X509_CRL_new());
    check(crl != nullptr, "X509_CRL_new");
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca));
    // Starting an hour back keeps the times in order even for a nextUpdateSeconds of -60: that
    // list ended a minute ago, 59 minutes after its last update.
    lx::Asn1TimePtr last(ASN1_TIME_adj(nullptr, time(nullptr), 0, -3600));
    lx::Asn1TimePtr next(ASN1_TIME_adj(nullptr, time(nullptr), 0, nextUpdateSeconds));
    check(last && next, "ASN1_TIME_adj");
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    for (const long serial : serials) {
        // A bare pointer, because X509_CRL_add0_revoked takes the entry over. The serial number
        // and the date are copied into it, so last can serve again for the next entry.
        X509_REVOKED* entry = X509_REVOKED_new();
        check(entry != nullptr, "X509_REVOKED_new");
        lx::Asn1IntegerPtr number(ASN1_INTEGER_new());
        ASN1_INTEGER_set(number.get(), serial);
        X509_REVOKED_set_serialNumber(entry, number.get());
        X509_REVOKED_set_revocationDate(entry, last.get());
        check(X509_CRL_add0_revoked(crl.get(), entry) == 1, "X509_CRL_add0_revoked");
    }
    // Sorting, which turns {3, 2} into 2, 3, must come before signing, as the signature covers the
    // entries.
    X509_CRL_sort(crl.get());
    check(X509_CRL_sign(crl.get(), caKey, EVP_sha256()) > 0, "X509_CRL_sign");
    lx::BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509_CRL(bio.get(), crl.get()) == 1, "PEM_write_bio_X509_CRL");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestPki makeTestPki(const std::string& dir) {
    lx::EvpPkeyPtr caKey = newKey();
    lx::X509Ptr ca = makeCa("engine test CA", caKey.get());
    lx::EvpPkeyPtr serverKey = newKey();
    // The address must stand in the subject alternative name as an IP: OpenSSL's address check
    // looks there and not at the CN.
    lx::X509Ptr server = issue("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), 2,
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_alt_name, "IP:127.0.0.1"}});
    lx::EvpPkeyPtr clientKey = newKey();
    lx::X509Ptr client =
        makeClient("engine test client", clientKey.get(), ca.get(), caKey.get(), 3);
    lx::EvpPkeyPtr strangerCaKey = newKey();
    lx::X509Ptr strangerCa = makeCa("stranger CA", strangerCaKey.get());
    lx::EvpPkeyPtr strangerKey = newKey();
    lx::X509Ptr stranger =
        makeClient("stranger", strangerKey.get(), strangerCa.get(), strangerCaKey.get(), 4);

    TestPki pki;
    pki.caCert = writeFile(dir + "/ca.pem", pemOf(ca.get(), nullptr));
    pki.serverCert = writeFile(dir + "/server.pem", pemOf(server.get(), nullptr));
    pki.serverKey = writeFile(dir + "/server-key.pem", pemOf(nullptr, serverKey.get()));
    pki.clientPem = pemOf(client.get(), clientKey.get());
    pki.clientCert = writeFile(dir + "/client.pem", pki.clientPem);
    pki.otherClientPem = pemOf(stranger.get(), strangerKey.get());
    pki.crlRevokingNothing = crlOf(ca.get(), caKey.get(), {}, 86400);
    // The list names certificates by serial number, so 2 and 3 must stay the numbers given to
    // server and client above.
    pki.crlRevokingServer = crlOf(ca.get(), caKey.get(), {3, 2}, 86400);  // the client's too
    pki.crlPastNextUpdate = crlOf(ca.get(), caKey.get(), {}, -60);
    return pki;
}

}  // namespace lxfb_test
