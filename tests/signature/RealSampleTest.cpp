// The inspector over code signatures made by other tool chains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <filesystem>

#include "OpenSslPtr.h"
#include "LxSignatrue.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxSignatrue;
using lum::obrix::SignInfo;

std::string Sample(const char* name) { return std::string(LXFB_SAMPLES_DIR) + "/" + name; }

#define REQUIRE_SAMPLE(name)                                                                \
    do {                                                                                    \
        if (!std::filesystem::exists(Sample(name)))                                         \
            GTEST_SKIP() << "real sample " << name << " not found in " << LXFB_SAMPLES_DIR; \
    } while (0)

class RealSampleTest : public ::testing::Test {
protected:
    // Holds the anchors that the inspector evaluates chains against, and the folder for the
    // rebuilt file.
    sigtest::ProductRoot root_;
};

TEST_F(RealSampleTest, AdhocArm64IsValidButHasNoCertificate) {
    REQUIRE_SAMPLE("adhoc-arm64");
    sigtest::LogCapture log;
    LxSignatrue inspector;
    SignInfo info;
    // Starts as true, so the false expected below must have been written by the call. The returned
    // 0 says only that the inspection ran.
    bool verdict = true;
    ASSERT_EQ(0, inspector.isFileSigned(Sample("adhoc-arm64").c_str(), false, verdict, &info));
    EXPECT_FALSE(verdict);
    EXPECT_EQ(0, info.system_return());  // the signature itself is valid
    EXPECT_EQ("a.out", info.identifier());
    EXPECT_EQ(0x20002u, info.flags());
    EXPECT_EQ(0, info.authority_size());
    // With no certificate to evaluate, the two validity fields stay unset, which differs from
    // being false.
    EXPECT_FALSE(info.has_valid());
    EXPECT_FALSE(info.has_valid_resource());
    EXPECT_STREQ("Unknown", inspector.getObtainedFrom());
    EXPECT_TRUE(log.contains("isFileSigned CANNOT find a valid certificate!!!\n")) << log.text();
}

TEST_F(RealSampleTest, FatFileWithUnsignedSliceFailsTheAllArchitecturesCheck) {
    REQUIRE_SAMPLE("fat-unsigned-x86_64-adhoc-arm64.node");
    LxSignatrue inspector;
    SignInfo info;
    bool verdict = true;
    ASSERT_EQ(0, inspector.isFileSigned(Sample("fat-unsigned-x86_64-adhoc-arm64.node").c_str(),
                                        false, verdict, &info));
    EXPECT_FALSE(verdict);
    EXPECT_NE(0, info.system_return());
}

uint32_t Be32(const std::string& b, size_t at) {
    return (uint32_t{static_cast<uint8_t>(b[at])} << 24) |
           (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) |
           uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// The "Apple Root CA" certificate that the sample's CMS blob carries.
std::string AppleRootPem(const std::string& superBlob) {
    if (superBlob.size() < 12) return "";
    const uint32_t count = Be32(superBlob, 8);
    for (uint32_t i = 0; i < count && 20 + 8 * size_t{i} <= superBlob.size(); ++i) {
        if (Be32(superBlob, 12 + 8 * i) != 0x10000) continue;
        const size_t offset = Be32(superBlob, 16 + 8 * i);
        if (offset > superBlob.size() - 8) return "";
        const uint32_t length = Be32(superBlob, offset + 4);
        if (length < 8 || length > superBlob.size() - offset) return "";
        const unsigned char* der =
            reinterpret_cast<const unsigned char*>(superBlob.data()) + offset + 8;
        lx::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, length - 8));
        if (!cms) return "";
        lx::X509StackPtr certs(CMS_get1_certs(cms.get()));
        for (int c = 0; c < sk_X509_num(certs.get()); ++c) {
            X509* cert = sk_X509_value(certs.get(), c);
            char cn[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
            if (std::string(cn) == "Apple Root CA") return lxfix::CertificatePem(cert);
        }
    }
    return "";
}

// The executable itself is not among the samples: its header and its
// signature data, at the offsets they had, rebuild a file whose code pages
// are zeros. The signature is then intact but does not match the pages.
TEST_F(RealSampleTest, DeveloperIdSignatureDescribesItsChain) {
    REQUIRE_SAMPLE("devid-x86_64.signature");
    REQUIRE_SAMPLE("devid-x86_64.header");
    const std::string header = sigtest::ReadAll(Sample("devid-x86_64.header"));
    const std::string signature = sigtest::ReadAll(Sample("devid-x86_64.signature"));
    const off_t signatureOffset = 186737744;  // the code limit
    const off_t fileSize = 188215792;
    const std::string path = root_.dir().file("copilot");
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(header.size()), pwrite(fd, header.data(), header.size(), 0));
        // Writing at the offset leaves the code pages before it as a hole that reads as zeros.
        EXPECT_EQ(static_cast<ssize_t>(signature.size()),
                  pwrite(fd, signature.data(), signature.size(), signatureOffset));
        EXPECT_EQ(0, ftruncate(fd, fileSize));
        close(fd);
    }
    const std::string appleRoot = AppleRootPem(signature);
    ASSERT_FALSE(appleRoot.empty());
    // Must precede the inspection, which would otherwise not find the chain's root among the
    // anchors.
    root_.writeAnchors(appleRoot);

    sigtest::LogCapture log;
    LxSignatrue inspector;
    SignInfo info;
    bool verdict = true;
    ASSERT_EQ(0, inspector.isFileSigned(path.c_str(), false, verdict, &info));
    EXPECT_FALSE(verdict);  // the zero pages do not match their hashes
    EXPECT_NE(0, info.system_return());
    EXPECT_EQ("copilot", info.identifier());
    EXPECT_EQ("VEKTX9H2N7", info.team_identifer());
    EXPECT_EQ(0x10000u, info.flags());
    EXPECT_NE(std::string::npos, info.entitlements().find("<data>"));
    // Signer first, root last, with one public key digest for each.
    ASSERT_EQ(3, info.authority_size());
    EXPECT_EQ("Developer ID Application: GitHub (VEKTX9H2N7)", info.authority(0));
    EXPECT_EQ("Developer ID Certification Authority", info.authority(1));
    EXPECT_EQ("Apple Root CA", info.authority(2));
    ASSERT_EQ(3, info.publickeysha256_size());
    for (const std::string& digest : info.publickeysha256()) {
        // A SHA-256 digest is 32 bytes, so 64 lowercase hex digits.
        EXPECT_EQ(64u, digest.size());
        EXPECT_EQ(std::string::npos, digest.find_first_not_of("0123456789abcdef")) << digest;
    }
    EXPECT_FALSE(info.valid());
    // The chain itself is trusted under Apple Root CA.
    EXPECT_TRUE(log.contains("isFileSigned the evaluate result is in TRUST")) << log.text();
    EXPECT_STREQ("Unknown", inspector.getObtainedFrom());
}

}  // namespace
