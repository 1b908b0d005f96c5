#include "TestSupport.h"

#include "ElfSignature.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lxsectest {

std::string samplePath(const std::string& name) {
    std::string path = std::string(LXFB_SAMPLES_DIR) + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<lx::X509Ptr> certificatesFromPem(const std::string& pem) {
    std::vector<lx::X509Ptr> certs;
    lx::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certs.emplace_back(cert);
    ERR_clear_error();
    return certs;
}

// The pointers are borrowed and stay valid only as long as `certs` does.
std::vector<X509*> raw(const std::vector<lx::X509Ptr>& certs) {
    std::vector<X509*> out;
    for (const lx::X509Ptr& cert : certs) out.push_back(cert.get());
    return out;
}

std::string sha256Hex(const uint8_t* bytes, size_t length) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes, length, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

Bytes signElf(const Bytes& content, EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain) {
    lx::X509StackPtr extra(sk_X509_new_null());
    for (X509* c : chain) {
        X509_up_ref(c);
        sk_X509_push(extra.get(), c);
    }
    lx::BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    lx::CmsPtr cms(
        CMS_sign(cert, key, extra.get(), input.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    if (!cms) throw std::runtime_error("CMS_sign failed");
    unsigned char* der = nullptr;
    int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) throw std::runtime_error("i2d_CMS_ContentInfo failed");
    Bytes out = content;
    out.insert(out.end(), der, der + length);
    OPENSSL_free(der);
    Bytes trailer = lxsec::elfSignatureTrailer(static_cast<uint32_t>(length));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace lxsectest
