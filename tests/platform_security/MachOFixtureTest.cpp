// Generated Mach-O files in every signing state, checked through the code
// image the API uses.
#include "CodeImage.h"
#include "MachOFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace lxsec;
using lxfix::ChainKind;
using lxfix::Damage;
using lxfix::SliceSpec;

// Builds Mach-O files in many signing states and checks the status the code image gives for each.
// The table in cases() pairs a builder with the expected status; signedBy() starts a slice from a
// certificate chain and with() adjusts it. The parameterized test runs one builder per case,
// writes the bytes to a temporary file and validates them with these flags, which cover every
// architecture and leave resources out. Two further tests look at the description of a signed file
// and at a check with no flags.
constexpr SecCSFlags kInspectorFlags =
    kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate;

struct FixtureCase {
    const char* name;
    // Called only in the test body, so listing the cases generates no certificates or files and a
    // broken builder fails its own case alone.
    std::function<lxfix::Bytes()> build;
    OSStatus expected;
};

SliceSpec signedBy(ChainKind kind) {
    static std::vector<lxfix::Chain> chains;  // kept alive for the specs that point at them
    chains.push_back(lxfix::FixturePki::Shared().chain(kind));
    SliceSpec slice;
    slice.chain = &chains.back();
    return slice;
}

// Works on its own copy of the slice and returns it, so a changed spec can be written as one
// expression inside a BuildThin() or BuildFat() list.
SliceSpec with(SliceSpec slice, const std::function<void(SliceSpec&)>& change) {
    change(slice);
    return slice;
}

// Built once on the first call. A spec without a chain comes out ad-hoc signed, which is why a
// plain SliceSpec{} is expected to pass; only sign = false gives an unsigned file.
const std::vector<FixtureCase>& cases() {
    static const std::vector<FixtureCase> all = {
        {"DeveloperId", [] { return lxfix::BuildThin(signedBy(ChainKind::DeveloperId)); },
         errSecSuccess},
        {"Apple", [] { return lxfix::BuildThin(signedBy(ChainKind::Apple)); }, errSecSuccess},
        {"TwoCertificates", [] { return lxfix::BuildThin(signedBy(ChainKind::TwoCertificates)); },
         errSecSuccess},
        {"Version20500WithSha1Alternate",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::DeveloperId), [](SliceSpec& s) {
                 s.version = 0x20500;
                 s.alternateSha1 = true;
             }));
         },
         errSecSuccess},
        {"Entitlements",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::MacAppStore), [](SliceSpec& s) {
                 s.entitlementsXml = lxfix::EntitlementsPlist({"com.apple.security.app-sandbox"});
             }));
         },
         errSecSuccess},
        {"Adhoc", [] { return lxfix::BuildThin(SliceSpec{}); }, errSecSuccess},
        {"AdhocArm64WithEmptyCms",
         [] {
             return lxfix::BuildThin(with(SliceSpec{}, [](SliceSpec& s) {
                 s.arch = lxfix::Arch::Arm64;
                 // An empty CMS blob must count as ad-hoc and not as a broken certificate
                 // signature.
                 s.emptyCmsBlob = true;
             }));
         },
         errSecSuccess},
        {"Unsigned",
         [] { return lxfix::BuildThin(with(SliceSpec{}, [](SliceSpec& s) { s.sign = false; })); },
         errSecCSUnsigned},
        {"ChangedCodePage",
         [] {
             // This case and the next two break different links, namely the page hashes, the
             // CodeDirectory and the bytes the CMS was made over, yet all must end in the same
             // status.
             return lxfix::BuildThin(with(signedBy(ChainKind::DeveloperId),
                                          [](SliceSpec& s) { s.damage = Damage::CodePage; }));
         },
         errSecCSSignatureFailed},
        {"ChangedCodeDirectory",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::DeveloperId),
                                          [](SliceSpec& s) { s.damage = Damage::CodeDirectory; }));
         },
         errSecCSSignatureFailed},
        {"CmsOverOtherBytes",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::DeveloperId), [](SliceSpec& s) {
                 s.damage = Damage::CmsOverOtherBytes;
             }));
         },
         errSecCSSignatureFailed},
        {"TruncatedSuperBlob",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::DeveloperId), [](SliceSpec& s) {
                 // Damage to the structure itself is a format error, unlike a well-formed
                 // signature that does not match.
                 s.damage = Damage::TruncatedSuperBlob;
             }));
         },
         errSecCSBadObjectFormat},
        {"UntrustedRoot", [] { return lxfix::BuildThin(signedBy(ChainKind::UntrustedRoot)); },
         CSSMERR_TP_NOT_TRUSTED},
        {"ExpiredLeafSignedNow", [] { return lxfix::BuildThin(signedBy(ChainKind::ExpiredLeaf)); },
         CSSMERR_TP_NOT_TRUSTED},
        // The signer chose its own signing time: backdating it earns nothing.
        {"ExpiredLeafBackdatedSigningTime",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::ExpiredLeaf), [](SliceSpec& s) {
                 s.signingTime = lxfix::FixturePki::Shared().expiredLeafValidTime();
             }));
         },
         CSSMERR_TP_NOT_TRUSTED},
        {"ExpiredLeafTimeStampedInValidity",
         [] {
             return lxfix::BuildThin(with(signedBy(ChainKind::ExpiredLeaf), [](SliceSpec& s) {
                 // Same expired leaf and same moment as the case above, but stated by a time-stamp
                 // token instead of the signer, which turns the refusal into success.
                 s.timestampTime = lxfix::FixturePki::Shared().expiredLeafValidTime();
             }));
         },
         errSecSuccess},
        {"FatBothSigned",
         [] {
             // The first slice keeps the default x86_64, so the two architectures differ. An
             // ad-hoc slice and a certificate-signed one may share a file.
             return lxfix::BuildFat(
                 {SliceSpec{}, with(signedBy(ChainKind::DeveloperId),
                                    [](SliceSpec& s) { s.arch = lxfix::Arch::Arm64; })});
         },
         errSecSuccess},
        {"Fat64BothSigned",
         [] {
             return lxfix::BuildFat(
                 {signedBy(ChainKind::DeveloperId),
                  with(SliceSpec{}, [](SliceSpec& s) { s.arch = lxfix::Arch::Arm64; })},
                 true);
         },
         errSecSuccess},
        {"FatOneUnsigned",
         [] {
             // The arm64 slice is properly signed, but the flags ask for all architectures, so the
             // single unsigned slice decides the answer.
             return lxfix::BuildFat(
                 {with(SliceSpec{}, [](SliceSpec& s) { s.arch = lxfix::Arch::Arm64; }),
                  with(SliceSpec{}, [](SliceSpec& s) { s.sign = false; })},
                 true);
         },
         errSecCSUnsigned},
    };
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FixtureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.name; }

class MachOFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MachOFixtures, InspectorCheckAnswers) {
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("code"), GetParam().build());
    std::vector<lx::X509Ptr> anchors =
        lxsectest::certificatesFromPem(lxfix::FixturePki::Shared().anchorsPem());
    std::unique_ptr<CodeImage> image;
    // Opening must succeed even for the unsigned and damaged files; the expected error is to come
    // from validate().
    ASSERT_EQ(CodeImage::open(dir.file("code"), image), errSecSuccess);
    EXPECT_EQ(image->validate(kInspectorFlags, lxsectest::raw(anchors)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(SigningStates, MachOFixtures, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // requires the names to be unique, so a new case must follow that
                             // too.
                             return info.param.name;
                         });

TEST(MachOFixtureInfo, DescribesIdentifierTeamChainAndEntitlements) {
    SliceSpec slice = signedBy(ChainKind::DeveloperId);
    slice.entitlementsXml = lxfix::EntitlementsPlist({"com.apple.security.cs.allow-jit"});
    slice.timestampTime = std::time(nullptr) - 3600;
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("code"), lxfix::BuildThin(slice));
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(dir.file("code"), image), errSecSuccess);
    SigningDescription info;
    // No anchors are passed: describing a file must work without the chain being trusted.
    ASSERT_EQ(image->describe(info, {}), errSecSuccess);
    EXPECT_EQ(info.identifier, "com.example.tool");
    EXPECT_EQ(info.teamId, "TEAMID1234");
    EXPECT_EQ(info.format, "Mach-O thin (x86_64)");
    // Stops the test before the index below if the list is short. The leaf comes first.
    ASSERT_EQ(info.certificates.size(), 3u);
    EXPECT_EQ(X509_cmp(info.certificates[0].get(), slice.chain->leaf().cert.get()), 0);
    // The entitlements are returned with their blob header, a four-byte magic and a four-byte
    // length, hence at least 8 bytes. The two checks below look at the first and last byte of the
    // magic 0xfade7171.
    ASSERT_GE(info.entitlements.size(), 8u);
    EXPECT_EQ(info.entitlements[0], 0xfa);
    EXPECT_EQ(info.entitlements[3], 0x71);
    EXPECT_TRUE(info.timeStamp);
}

TEST(MachOFixtureInfo, FullCheckAcceptsAPlainFileWithoutResourceSeal) {
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("code"), lxfix::BuildThin(SliceSpec{}));
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(dir.file("code"), image), errSecSuccess);
    // Flags of 0 leave out kSecCSDoNotValidateResources, so a lone file without a resource seal
    // must not be failed for lacking one. The ad-hoc signature also needs no anchors.
    EXPECT_EQ(image->validate(0, {}), errSecSuccess);
}

}  // namespace
