// Helpers shared by the Security layer's tests.
#ifndef LX_SECURITY_TEST_SUPPORT_H
#define LX_SECURITY_TEST_SUPPORT_H

#include "OpenSslPtr.h"
#include "TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lxsectest {

using Bytes = std::vector<uint8_t>;

// The path of a file of the real-samples folder, or "" when the folder or
// the file is absent.
std::string samplePath(const std::string& name);

#define LXSEC_REQUIRE_SAMPLE(var, name)                                                          \
    const std::string var = ::lxsectest::samplePath(name);                                       \
    if (var.empty()) {                                                                           \
        GTEST_SKIP() << "real samples absent (LXFB_SAMPLES_DIR=" LXFB_SAMPLES_DIR "): " << name; \
    }                                                                                            \
    do {                                                                                         \
    } while (0)

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);

using lxtest::TempDir;

std::vector<lx::X509Ptr> certificatesFromPem(const std::string& pem);
std::vector<X509*> raw(const std::vector<lx::X509Ptr>& certs);

// SHA-256 of `bytes` as lower-case hexadecimal.
std::string sha256Hex(const uint8_t* bytes, size_t length);

// `content` followed by the ELF signature: a detached CMS by `key`/`cert`
// carrying `chain`, the descriptor and the magic.
Bytes signElf(const Bytes& content, EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain);

}  // namespace lxsectest

#endif  // LX_SECURITY_TEST_SUPPORT_H
