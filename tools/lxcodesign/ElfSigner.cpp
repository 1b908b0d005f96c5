/*
 * Reads an ELF file into memory, cuts off an existing trailing signature, signs the remaining
 * bytes and replaces the file with those bytes plus a new trailer. LxSignElfFile drives the
 * sequence; stripping must come before appending, because the signature covers whatever the buffer
 * holds at that moment. The trailer is parsed from the end backwards and written forwards with the
 * same constants, so both functions must change together. Failures travel as false plus a text in
 * the caller's error string, and the file on disk is replaced only in the last step.
 */
#include "ElfSigner.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "OpenSslPtr.h"

namespace lum {
namespace obrix {

namespace {

const char kMarker[] = "~Module signature appended~\n";
// The terminating NUL is not part of the trailer.
constexpr size_t kMarkerSize = sizeof kMarker - 1;  // 28
constexpr size_t kDescriptorSize = 12;
constexpr uint8_t kIdTypePkcs7 = 2;
// Files this tool signs are libraries; far larger inputs are refused.
constexpr size_t kMaxFileSize = size_t{1} << 30;

// Takes the oldest entry of OpenSSL's error queue and then empties the queue, so that leftovers
// cannot turn up in a later message. With an empty queue the text is `what` alone.
std::string SslError(const char* what) {
    std::string text = what;
    unsigned long code = ERR_get_error();
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

bool ReadPemCerts(const std::string& pem, STACK_OF(X509) * out) {
    lx::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return false;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // A successful push hands the certificate to the stack; after a failed one it is still
        // ours to free.
        if (!sk_X509_push(out, cert)) {
            X509_free(cert);
            return false;
        }
    }
    // The loop ends on the end of the text, which OpenSSL reports as an error.
    ERR_clear_error();
    // Empty text gives an empty stack and true, which is how an identity without further
    // certificates passes.
    return true;
}

// The token is an unsigned attribute: it signs the signature value, which
// exists only once the CMS is complete.
bool AttachTimeStamp(CMS_ContentInfo* cms, const LxTimeStampIdentity& authority,
                     std::string& error) {
    // The get0 calls lend pointers into the CMS, so nothing here is freed. Exactly one signer is
    // required, since the token covers a single signature value.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    CMS_SignerInfo* si = signers != nullptr && sk_CMS_SignerInfo_num(signers) == 1
                             ? sk_CMS_SignerInfo_value(signers, 0)
                             : nullptr;
    const ASN1_OCTET_STRING* value = si != nullptr ? CMS_SignerInfo_get0_signature(si) : nullptr;
    if (value == nullptr) return error = "no signature value to time-stamp", false;
    std::vector<uint8_t> token;
    if (!LxMakeTimeStampToken(std::vector<uint8_t>(value->data, value->data + value->length),
                              authority, token, error))
        return false;
    // The token is already DER, so it is stored as an encoded SEQUENCE. Unsigned attributes lie
    // outside the signature, which stays valid after this addition.
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token.data(), static_cast<int>(token.size())) != 1)
        return error = SslError("cannot attach the time-stamp token"), false;
    return true;
}

}  // namespace

LxElfStripResult LxStripElfSignature(std::vector<uint8_t>& bytes) {
    const size_t trailer = kDescriptorSize + kMarkerSize;
    // The size test comes first: it keeps the pointer arithmetic inside the buffer and the later
    // subtractions from wrapping.
    if (bytes.size() < trailer ||
        std::memcmp(bytes.data() + bytes.size() - kMarkerSize, kMarker, kMarkerSize) != 0)
        return LxElfStripResult::Unsigned;
    const uint8_t* d = bytes.data() + bytes.size() - trailer;
    // algo, hash, id_type, signer_len, key_id_len, three reserved, sig_len (big-endian)
    if (d[0] || d[1] || d[2] != kIdTypePkcs7 || d[3] || d[4] || d[5] || d[6] || d[7])
        return LxElfStripResult::Malformed;
    const size_t cmsLen =
        (size_t{d[8]} << 24) | (size_t{d[9]} << 16) | (size_t{d[10]} << 8) | d[11];
    // Length bytes 00 00 06 40 mean 1600, so a 10000-byte file loses 1600 + 12 + 28 = 1640 bytes
    // and keeps 8360. A length reaching beyond the start of the buffer is refused before anything
    // is cut.
    if (cmsLen == 0 || cmsLen > bytes.size() - trailer) return LxElfStripResult::Malformed;
    bytes.resize(bytes.size() - trailer - cmsLen);
    return LxElfStripResult::Stripped;
}

bool LxAppendElfSignature(std::vector<uint8_t>& bytes, const LxElfSigningIdentity& identity,
                          std::string& error) {
    // The limit also keeps the size within the int that BIO_new_mem_buf takes.
    if (bytes.size() > kMaxFileSize) return error = "file too large to sign", false;
    lx::BioPtr keyBio(
        BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
    lx::EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                              : nullptr);
    if (!key) return error = SslError("cannot read the private key"), false;
    lx::BioPtr certBio(
        BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size())));
    lx::X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
    if (!cert) return error = SslError("cannot read the certificate"), false;
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return error = SslError("the key does not belong to the certificate"), false;
    lx::X509StackPtr chain(sk_X509_new_null());
    if (!chain || !ReadPemCerts(identity.chainPem, chain.get()))
        return error = SslError("cannot read the chain"), false;

    lx::BioPtr content(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Detached keeps the file's bytes out of the CMS, binary prevents a line-ending conversion
    // that would change what is digested, and the last flag leaves out the S/MIME capabilities
    // attribute.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    lx::CmsPtr cms(content ? CMS_sign(cert.get(), key.get(), chain.get(), content.get(), flags)
                           : nullptr);
    if (!cms) return error = SslError("CMS signing failed"), false;
    // Must happen before the encoding, since the attribute becomes part of the DER and counts in
    // its length.
    if (identity.timeStamp && !AttachTimeStamp(cms.get(), *identity.timeStamp, error)) return false;
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself, hence the OPENSSL_free below.
    const int derLen = i2d_CMS_ContentInfo(cms.get(), &der);
    if (derLen <= 0) return error = SslError("CMS encoding failed"), false;

    const uint32_t len = static_cast<uint32_t>(derLen);
    const uint8_t descriptor[kDescriptorSize] = {0,
                                                 0,
                                                 kIdTypePkcs7,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 static_cast<uint8_t>(len >> 24),
                                                 static_cast<uint8_t>(len >> 16),
                                                 static_cast<uint8_t>(len >> 8),
                                                 static_cast<uint8_t>(len)};
    // The buffer changes only from here on, after the steps that can answer false, so a refused
    // call leaves it as it was.
    bytes.insert(bytes.end(), der, der + derLen);
    OPENSSL_free(der);
    bytes.insert(bytes.end(), descriptor, descriptor + kDescriptorSize);
    bytes.insert(bytes.end(), kMarker, kMarker + kMarkerSize);
    return true;
}

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot open " + path, false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxFileSize)
        return error = "unsupported file size: " + path, false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size))
        return error = "cannot read " + path, false;
    return true;
}

// Writes beside the file and renames, so a reader never sees half a file.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // The same folder means the same file system, which rename needs to swap the names in one
    // step.
    const std::string temp = path + ".lxsign";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Closing first flushes the buffer, so a full disk shows up here; a failed open is caught
        // by the same test.
        if (!out) {
            std::remove(temp.c_str());
            return error = "cannot write " + temp, false;
        }
    }
    struct stat st;
    // Copied before the rename, because afterwards the old file's mode is gone. The mask keeps the
    // permission, set-id and sticky bits.
    if (stat(path.c_str(), &st) == 0) chmod(temp.c_str(), st.st_mode & 07777);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return error = "cannot replace " + path, false;
    }
    return true;
}

}  // namespace

bool LxSignElfFile(const std::string& path, const LxElfSigningIdentity& identity,
                   std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes, error)) return false;
    static const uint8_t kElfMagic[] = {0x7f, 'E', 'L', 'F'};
    if (bytes.size() < sizeof kElfMagic ||
        std::memcmp(bytes.data(), kElfMagic, sizeof kElfMagic) != 0)
        return error = "not an ELF file: " + path, false;
    // Unsigned and Stripped both go on to signing. Malformed stops, as it is then unknown where
    // the file's own content ends.
    if (LxStripElfSignature(bytes) == LxElfStripResult::Malformed)
        return error = "malformed existing signature in " + path, false;
    if (!LxAppendElfSignature(bytes, identity, error)) return false;
    return ReplaceFile(path, bytes, error);
}

}  // namespace obrix
}  // namespace lum
