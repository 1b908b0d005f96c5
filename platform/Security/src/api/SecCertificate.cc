/*
 * Wraps OpenSSL certificates in CoreFoundation objects and reads names, DER bytes and public keys
 * from them. A certificate enters as DER or as an already parsed X509, and both ways end in
 * makeCertificate. Calls that take a certificate first turn it back into its X509 with
 * certificateOf, and a null result there becomes null or errSecParam. Objects handed out belong to
 * the caller, while the X509 pointers used inside are borrowed.
 */
#include "SecObjects.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <string>

namespace lxsec {
namespace {

// Null when the bytes are not valid UTF-8; otherwise the caller owns the string.
CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// The last common name of the subject, as UTF-8; false when it has none.
bool commonName(X509* cert, std::string& out) {
    X509_NAME* subject = X509_get_subject_name(cert);
    // Starting at -1 searches from the first entry, and each call resumes after the previous hit:
    // names at entries 1 and 3 leave last = 3.
    int index = -1, last = -1;
    while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) last = index;
    if (last < 0) return false;
    unsigned char* utf8 = nullptr;
    int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    // A failed conversion is negative and reported like a missing name.
    if (length < 0) return false;
    out.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return true;
}

}  // namespace

CFTypeID certificateTypeId() { return SecType<CertificateObject>::id("SecCertificate"); }

SecCertificateRef makeCertificate(X509* cert) {
    if (cert == nullptr) return nullptr;
    // The object takes its own reference, so the caller still has to release the one it holds.
    CertificateObject object{lx::X509Ptr::retain(cert)};
    return static_cast<SecCertificateRef>(
        const_cast<void*>(makeObject(certificateTypeId(), std::move(object))));
}

// The result is borrowed and must not be used after the certificate object is released.
X509* certificateOf(SecCertificateRef certificate) {
    if (certificate == nullptr) return nullptr;
    CertificateObject* object = payload<CertificateObject>(certificate, certificateTypeId());
    return object == nullptr ? nullptr : object->cert.get();
}

}  // namespace lxsec

using namespace lxsec;

extern "C" CFTypeID SecCertificateGetTypeID(void) { return certificateTypeId(); }

extern "C" SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef, CFDataRef data) {
    if (data == nullptr) return nullptr;
    const CFIndex length = CFDataGetLength(data);
    if (length <= 0 || length > LONG_MAX) return nullptr;
    const unsigned char* p = CFDataGetBytePtr(data);
    // d2i_X509 moves p past the bytes it parsed: a 900-byte certificate in 904 bytes of data
    // leaves p four short of the end, and the data is refused.
    lx::X509Ptr cert(d2i_X509(nullptr, &p, length));
    // Trailing bytes would make two readers see different certificates.
    if (!cert || p != CFDataGetBytePtr(data) + length) return nullptr;
    return makeCertificate(cert.get());
}

extern "C" CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
    X509* cert = certificateOf(certificate);
    if (cert == nullptr) return nullptr;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer; CFDataCreate copies it, so it can be freed at
    // once.
    int length = i2d_X509(cert, &der);
    if (length < 0) return nullptr;
    CFDataRef data = CFDataCreate(nullptr, der, length);
    OPENSSL_free(der);
    return data;
}

extern "C" OSStatus SecCertificateCopyCommonName(SecCertificateRef certificate, CFStringRef* out) {
    X509* cert = certificateOf(certificate);
    if (cert == nullptr || out == nullptr) return errSecParam;
    std::string name;
    if (!commonName(cert, name)) return errSecItemNotFound;
    CFStringRef text = makeString(name);
    if (text == nullptr) return errSecDecode;
    *out = text;
    return errSecSuccess;
}

extern "C" CFStringRef SecCertificateCopySubjectSummary(SecCertificateRef certificate) {
    X509* cert = certificateOf(certificate);
    if (cert == nullptr) return nullptr;
    std::string name;
    // The fallback serves subjects without a usable common name; its text looks like
    // "/C=US/O=Demo".
    if (commonName(cert, name)) return makeString(name);
    char* line = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    if (line == nullptr) return nullptr;
    CFStringRef text = makeString(line);
    OPENSSL_free(line);
    return text;
}

extern "C" SecKeyRef SecCertificateCopyKey(SecCertificateRef certificate) {
    X509* cert = certificateOf(certificate);
    if (cert == nullptr) return nullptr;
    lx::EvpPkeyPtr key(X509_get_pubkey(cert));
    if (!key) {
        // Keeps this failure from showing up in a later check of the thread's OpenSSL error queue.
        ERR_clear_error();
        return nullptr;
    }
    KeyObject object{std::move(key)};
    return static_cast<SecKeyRef>(const_cast<void*>(makeObject(keyTypeId(), std::move(object))));
}

extern "C" OSStatus SecCertificateCopyPublicKey(SecCertificateRef certificate, SecKeyRef* key) {
    // Checking the arguments first means a null copy below can be reported as a key that could not
    // be read.
    if (certificateOf(certificate) == nullptr || key == nullptr) return errSecParam;
    SecKeyRef copy = SecCertificateCopyKey(certificate);
    if (copy == nullptr) return errSecDecode;
    *key = copy;
    return errSecSuccess;
}
