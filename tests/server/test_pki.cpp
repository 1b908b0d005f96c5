/*
 * Makes a throwaway certificate authority for tests: a self-signed CA, server and client
 * certificates signed by it, and revocation lists, all written as PEM files into one directory.
 * The constructor has to create the CA key and certificate first, because everything issued later
 * takes its issuer name and key identifier from that certificate and is signed with that key. Each
 * object is built in the same order: fields and extensions, then the signature, then the file.
 * Failures that are checked surface as std::runtime_error, and callers get back file paths, never
 * OpenSSL objects.
 */
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "OpenSslPtr.h"

namespace lxfb_test {
namespace {

using lx::BioPtr;
using lx::EvpPkeyPtr;
using lx::X509Ptr;
using ExtensionPtr = lx::X509ExtensionPtr;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

lx::EvpPkeyPtr NewKey() {
    lx::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void SetName(X509_NAME* name, const std::string& common_name) {
    const auto add = [name](const char* field, const std::string& value) {
        // The name belongs to the certificate and is changed in place. The first -1 has the length
        // taken from the string, the second appends the entry at the end, and 0 gives it a
        // component of its own.
        Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                         -1, 0) == 1,
              "subject name");
    };
    add("O", "Lumorandix Test");
    add("CN", common_name);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as \"hash\" and \"keyid\" are worked out from the certificates in this context,
    // so the subject needs its public key before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so ext still owns its own object and frees it.
    Check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// Returns a certificate without issuer, extensions or signature, which the caller has to add in
// that order.
lx::X509Ptr NewCert(const std::string& common_name, EVP_PKEY* key, long serial) {
    lx::X509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour ago keeps the certificate valid for a peer whose clock is a little behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    SetName(X509_get_subject_name(cert.get()), common_name);
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    lx::BioPtr out(BIO_new_file(path.c_str(), "w"));
    Check(out != nullptr, "open PEM file");
    if (cert != nullptr) Check(PEM_write_bio_X509(out.get(), cert) == 1, "write certificate");
    if (key != nullptr) {
        // Without a cipher the key is written unencrypted, so it can be loaded without a
        // passphrase.
        Check(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "write key");
    }
}

}  // namespace

struct TestCa::Keys {
    lx::EvpPkeyPtr key;
    lx::X509Ptr cert;
    // The CA certificate itself has serial 1.
    long next_serial = 2;
};

TestCa::TestCa(const std::string& dir, const std::string& name)
    : dir_(dir), ca_path_(dir + "/" + name + "-ca.pem"), keys_(std::make_unique<Keys>()) {
    keys_->key = NewKey();
    keys_->cert = NewCert(name + " CA", keys_->key.get(), 1);
    X509* cert = keys_->cert.get();
    // Issuer and subject are the same, and the certificate is signed with its own key below: that
    // makes it a root.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The \"keyid\" extensions of issued certificates and revocation lists copy this identifier,
    // so the CA must have it before it issues anything.
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign CA");
    WritePem(ca_path_, cert, nullptr);
}

// Defined here, where Keys is complete, as the unique_ptr needs that to delete it.
TestCa::~TestCa() = default;

CertFiles TestCa::IssueServer(const std::string& file_stem) {
    return Issue(file_stem, "127.0.0.1", true);
}

CertFiles TestCa::IssueClient(const std::string& file_stem, const std::string& common_name) {
    return Issue(file_stem, common_name, false);
}

CertFiles TestCa::Issue(const std::string& file_stem, const std::string& common_name, bool server) {
    lx::EvpPkeyPtr key = NewKey();
    // Each certificate gets a serial of its own, since a revocation list names certificates by
    // serial alone.
    lx::X509Ptr cert = NewCert(common_name, key.get(), keys_->next_serial++);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    if (server) {
        // Tests may connect by address or by name; both are listed because host checks go by this
        // extension when it is present.
        AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name,
                     "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    } else {
        AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "clientAuth");
    }
    // The signature covers everything set above, so nothing in the certificate may change after
    // it.
    Check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign certificate");
    CertFiles files{dir_ + "/" + file_stem + "-cert.pem", dir_ + "/" + file_stem + "-key.pem"};
    WritePem(files.cert, cert.get(), nullptr);
    WritePem(files.key, nullptr, key.get());
    return files;
}

// Takes the paths of the certificates to revoke. An empty list gives a valid CRL that revokes
// nothing, and a negative valid_seconds one whose next update has already passed.
std::string TestCa::WriteCrl(const std::string& file_stem, const std::vector<std::string>& revoked,
                             long valid_seconds) {
    using CrlPtr = lx::X509CrlPtr;
    CrlPtr crl(X509_CRL_new());
    Check(crl != nullptr, "X509_CRL_new");
    X509_CRL_set_version(crl.get(), 1);  // v2, for the extensions
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(keys_->cert.get()));
    lx::Asn1TimePtr last(ASN1_TIME_adj(nullptr, time(nullptr), 0, -3600));
    lx::Asn1TimePtr next(ASN1_TIME_adj(nullptr, time(nullptr), 0, valid_seconds));
    Check(last && next && X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1 &&
              X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1,
          "CRL times");
    for (const std::string& path : revoked) {
        lx::BioPtr in(BIO_new_file(path.c_str(), "r"));
        Check(in != nullptr, "open revoked certificate");
        lx::X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        Check(cert != nullptr, "read revoked certificate");
        X509_REVOKED* entry = X509_REVOKED_new();
        Check(entry != nullptr, "X509_REVOKED_new");
        // Serial and date are copied into the entry, so cert may be freed at the end of the round.
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert.get()));
        X509_REVOKED_set_revocationDate(entry, last.get());
        Check(X509_CRL_add0_revoked(crl.get(), entry) == 1, "add revoked entry");  // adopts it
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, keys_->cert.get(), nullptr, nullptr, crl.get(), 0);
    ExtensionPtr key_id(X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid"));
    Check(key_id != nullptr && X509_CRL_add_ext(crl.get(), key_id.get(), -1) == 1, "CRL extension");
    // Orders the entries by serial, and has to come before signing because the signature covers
    // the list.
    X509_CRL_sort(crl.get());
    Check(X509_CRL_sign(crl.get(), keys_->key.get(), EVP_sha256()) > 0, "sign CRL");
    const std::string path = dir_ + "/" + file_stem + ".crl.pem";
    lx::BioPtr out(BIO_new_file(path.c_str(), "w"));
    Check(out != nullptr && PEM_write_bio_X509_CRL(out.get(), crl.get()) == 1, "write CRL");
    return path;
}

}  // namespace lxfb_test
