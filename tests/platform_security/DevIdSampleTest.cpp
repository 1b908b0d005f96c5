// The Developer ID sample: signature bytes and the executable's header.
#include "MachOSignature.h"
#include "TestSupport.h"
#include "Trust.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <cstring>

namespace {

using namespace lxsec;
using lxsectest::Bytes;

// A real signature, stored without the code it signs, is read once per test and compared with
// known facts: its blobs, its code directory, its CMS signature, and the certificate chain with
// its time stamp. The fixture parses the file in SetUp, and the tests work on the resulting
// signature_. Those about trust order the chain from the signer upwards and use its last
// certificate as the anchor. The last test stands apart and checks the committed anchor file by
// its digest.
constexpr uint64_t kWholeFileSize = 188215792;
constexpr uint64_t kCodeLimit = 186737744;

// A certificate without a common name leaves the zeroed buffer as it is and gives an empty string;
// a long name is cut at 255 bytes.
std::string commonName(X509* cert) {
    char name[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof(name));
    return name;
}

class DevIdSample : public ::testing::Test {
protected:
    void SetUp() override {
        LXSEC_REQUIRE_SAMPLE(path, "devid-x86_64.signature");
        bytes_ = lxsectest::readFile(path);
        ASSERT_EQ(readMachOSignature(ByteView(bytes_.data(), bytes_.size()), signature_),
                  errSecSuccess);
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // cmsDetails without asking again.
        ASSERT_TRUE(signature_.cmsDetails);
    }

    // The root is the last certificate of the ordered chain. That chain is destroyed on return, so
    // the result takes a reference of its own.
    std::vector<lx::X509Ptr> appleRoot() const {
        const CmsDetails& cms = *signature_.cmsDetails;
        std::vector<lx::X509Ptr> chain = orderChain(cms.signer.get(), cms.certificates);
        std::vector<lx::X509Ptr> root;
        root.push_back(lx::X509Ptr::retain(chain.back().get()));
        return root;
    }

    // The view given to readMachOSignature points into this buffer, so it is a member that lives
    // as long as signature_ and not a local of SetUp.
    Bytes bytes_;
    MachOSignature signature_;
};

TEST_F(DevIdSample, SuperBlobAndCodeDirectoryMatchTheSampleFacts) {
    std::vector<std::pair<uint32_t, uint32_t>> slots;
    for (const Blob& blob : signature_.blobs.blobs) slots.emplace_back(blob.slot, blob.magic);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 0xfade0c02}, {2, 0xfade0c01}, {5, 0xfade7171}, {7, 0xfade7172}, {0x10000, 0xfade0b01}};
    // The comparison includes the order, so a missing, extra or moved blob fails.
    EXPECT_EQ(slots, expected);

    ASSERT_EQ(signature_.codeDirectories.size(), 1u);
    const CodeDirectory& cd = signature_.primary();
    EXPECT_EQ(cd.version, 0x20500u);
    EXPECT_EQ(cd.flags, 0x10000u);
    EXPECT_EQ(cd.identifier, "copilot");
    EXPECT_EQ(cd.teamId, "VEKTX9H2N7");
    EXPECT_EQ(cd.hashType, hashtype::kSha256);
    EXPECT_EQ(cd.hashSize, 32);
    EXPECT_EQ(cd.pageSizeLog2, 12);
    // The count runs up to the highest special slot in use, 7, though only 2, 5 and 7 have a blob
    // here.
    EXPECT_EQ(cd.specialSlotCount, 7u);
    // 186737744 bytes are 45590 full pages of 4096 and 1104 bytes more, which take one more slot.
    EXPECT_EQ(cd.codeSlotCount, 45591u);
    EXPECT_EQ(cd.codeLimit, kCodeLimit);
    EXPECT_FALSE(signature_.entitlements.empty());
    EXPECT_FALSE(signature_.derEntitlements.empty());
}

TEST_F(DevIdSample, HeaderPointsAtTheSignatureAfterTheCodeLimit) {
    LXSEC_REQUIRE_SAMPLE(path, "devid-x86_64.header");
    Bytes header = lxsectest::readFile(path);
    MachOSlice slice;
    ASSERT_EQ(parseMachOHeader(ByteView(header.data(), header.size()), slice), errSecSuccess);
    EXPECT_EQ(architectureName(slice.cpuType, slice.cpuSubtype), "x86_64");
    ASSERT_TRUE(slice.hasSignature);
    // The hashed code ends where the signature begins, and the signature's 1478048 bytes run to
    // the end of the file.
    EXPECT_EQ(slice.signatureCommand.dataOffset, kCodeLimit);
    EXPECT_EQ(slice.signatureCommand.dataSize, bytes_.size());
    EXPECT_EQ(uint64_t(slice.signatureCommand.dataOffset) + slice.signatureCommand.dataSize,
              kWholeFileSize);
}

TEST_F(DevIdSample, CmsVerifiesOverTheCodeDirectoryAndBindsIt) {
    EXPECT_EQ(verifyCms(signature_.cms, signature_.primary().bytes), errSecSuccess);
    // Works on a copy, so the flipped bit does not reach the fixture's data; a single changed bit
    // must already break the signature.
    Bytes other(signature_.primary().bytes.data(),
                signature_.primary().bytes.data() + signature_.primary().bytes.size());
    other[other.size() / 2] ^= 1;
    EXPECT_EQ(verifyCms(signature_.cms, ByteView(other.data(), other.size())),
              errSecCSSignatureFailed);

    const CmsDetails& cms = *signature_.cmsDetails;
    ASSERT_TRUE(cms.cdHashPlist);
    ASSERT_TRUE(cms.cdHashes);
    std::vector<bool> bound;
    EXPECT_EQ(boundCodeDirectories(signature_, bound), errSecSuccess);
    // One flag for each code directory, and this signature has one.
    EXPECT_EQ(bound, std::vector<bool>{true});
    EXPECT_TRUE(cms.signingTime);
    ASSERT_TRUE(cms.timeStamp);
    EXPECT_TRUE(cms.timeStamp->imprintMatches);
    EXPECT_TRUE(cms.timeStamp->signatureValid);
}

TEST_F(DevIdSample, ChainComesOutLeafFirstWithItsNames) {
    const CmsDetails& cms = *signature_.cmsDetails;
    std::vector<lx::X509Ptr> chain = orderChain(cms.signer.get(), cms.certificates);
    std::vector<std::string> names;
    for (const lx::X509Ptr& cert : chain) names.push_back(commonName(cert.get()));
    EXPECT_EQ(names,
              (std::vector<std::string>{"Developer ID Application: GitHub (VEKTX9H2N7)",
                                        "Developer ID Certification Authority", "Apple Root CA"}));
}

TEST_F(DevIdSample, ChainIsTrustedUnderAppleRootAtTheTimeStamp) {
    const CmsDetails& cms = *signature_.cmsDetails;
    std::vector<lx::X509Ptr> chain = orderChain(cms.signer.get(), cms.certificates);
    std::vector<lx::X509Ptr> anchors = appleRoot();
    const time_t when = evaluationTime(cms, lxsectest::raw(anchors));
    EXPECT_EQ(when, cms.timeStamp->genTime);
    TrustOutcome trusted =
        evaluateChain(lxsectest::raw(chain), lxsectest::raw(anchors), when, KeyUsage::kCodeSigning);
    // This is the verdict for a chain that leads to an anchor with no explicit user decision about
    // it, so it counts as success.
    EXPECT_EQ(trusted.verdict, TrustVerdict::kUnspecified)
        << X509_verify_cert_error_string(trusted.x509Error);

    TrustOutcome noAnchors = evaluateChain(lxsectest::raw(chain), {}, when, KeyUsage::kCodeSigning);
    EXPECT_EQ(noAnchors.verdict, TrustVerdict::kRecoverableTrustFailure);
    // Without a trusted time stamp the signer's own signing time counts for
    // nothing: the chain is judged now.
    CmsDetails withoutToken;
    withoutToken.signingTime = cms.signingTime;
    const time_t before = std::time(nullptr);
    // The result must fall between two readings of the clock, one taken before the call and one
    // after, which shows that it is the current time and not signingTime.
    const time_t untokened = evaluationTime(withoutToken, lxsectest::raw(anchors));
    EXPECT_GE(untokened, before);
    EXPECT_LE(untokened, std::time(nullptr));
    // A token whose authority the anchors do not trust is no better.
    EXPECT_GE(evaluationTime(cms, {}), before);
}

TEST_F(DevIdSample, SignatureValidatesWithoutItsCodeAgainstAppleRootOnly) {
    std::vector<lx::X509Ptr> anchors = appleRoot();
    MachOValidation options;
    options.anchors = lxsectest::raw(anchors);
    EXPECT_EQ(validateMachOSignature(signature_, nullptr, options), errSecSuccess);
    // Nothing but the anchors changes between the two calls, so the different status is due to
    // them alone.
    options.anchors.clear();
    EXPECT_EQ(validateMachOSignature(signature_, nullptr, options), CSSMERR_TP_NOT_TRUSTED);
}

TEST(DefaultAnchors, CommittedFileHoldsExactlyAppleRootCa) {
    std::vector<lx::X509Ptr> anchors = loadAnchorsFile(LXSEC_COMMITTED_ANCHORS);
    ASSERT_EQ(anchors.size(), 1u);
    unsigned char digest[32];
    unsigned int length = 0;
    // The digest covers the whole encoded certificate, so it pins this very one; a common name
    // alone could also stand in another certificate.
    ASSERT_EQ(X509_digest(anchors[0].get(), EVP_sha256(), digest, &length), 1);
    static const uint8_t kPublished[32] = {0xB0, 0xB1, 0x73, 0x0E, 0xCB, 0xC7, 0xFF, 0x45,
                                           0x05, 0x14, 0x2C, 0x49, 0xF1, 0x29, 0x5E, 0x6E,
                                           0xDA, 0x6B, 0xCA, 0xED, 0x7E, 0x2C, 0x68, 0xC5,
                                           0xBE, 0x91, 0xB5, 0xA1, 0x10, 0x01, 0xF0, 0x24};
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(0, memcmp(digest, kPublished, 32));
    EXPECT_EQ(commonName(anchors[0].get()), "Apple Root CA");
}

}  // namespace
