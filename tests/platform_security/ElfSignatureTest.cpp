// The ELF appended signature: signing in the test with OpenSSL CMS, then
// checking through the code image.
#include "CodeImage.h"
#include "ElfSignature.h"
#include "FixtureCms.h"
#include "FixturePki.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

using namespace lxsec;
using lxsectest::Bytes;

// Appends signatures to ELF bytes and checks how the code image and the trailer parser judge the
// result. The fixture loads a certificate chain and the trust anchors first; sign() uses the
// chain, and validateFile() writes the bytes to a temporary file, opens it, optionally describes
// it and validates it against the anchors. Tests that need other anchors, or must swap the file
// after opening, drive CodeImage themselves. The trailer test also calls parseElfSignature() on
// bytes in memory, to see the exact status before the file check.
class ElfSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        chain_ = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::OtherRoot);
        anchors_ = lxsectest::certificatesFromPem(lxfix::FixturePki::Shared().anchorsPem());
    }

    Bytes sign(const Bytes& content) const {
        // Borrowed pointers into chain_, which keeps ownership. Index 0 is skipped because the
        // leaf is passed on its own as the signer.
        std::vector<X509*> rest;
        for (size_t i = 1; i < chain_.certs.size(); ++i)
            rest.push_back(chain_.certs[i]->cert.get());
        return lxsectest::signElf(content, chain_.leaf().key.get(), chain_.leaf().cert.get(), rest);
    }

    // A failed open returns at once and leaves info untouched. A failed describe() is only
    // recorded as a test failure, so the returned status is still that of validate().
    OSStatus validateFile(const Bytes& bytes, SigningDescription* info = nullptr) const {
        lxsectest::TempDir dir;
        lxsectest::writeFile(dir.file("libthing.so"), bytes);
        std::unique_ptr<CodeImage> image;
        OSStatus status = CodeImage::open(dir.file("libthing.so"), image);
        if (status != errSecSuccess) return status;
        if (info != nullptr) {
            EXPECT_EQ(image->describe(*info, lxsectest::raw(anchors_)), errSecSuccess);
        }
        return image->validate(0, lxsectest::raw(anchors_));
    }

    // An ELF header without sections: no DT_SONAME.
    static Bytes bareElf() {
        // 4064 bytes in all, so the last content byte is at offset 64 + 3999 = 4063, which the
        // changed-byte test uses.
        Bytes elf(64 + 4000, 0x5a);
        const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
        std::copy(std::begin(ident), std::end(ident), elf.begin());
        // The rest of the 64-byte header must be zero: left at 0x5a, it would read as section and
        // program header offsets and counts.
        std::fill(elf.begin() + 8, elf.begin() + 64, 0);
        return elf;
    }

    lxfix::Chain chain_;
    std::vector<lx::X509Ptr> anchors_;
};

TEST_F(ElfSignatureTest, SignedLibraryVerifiesAndNamesItsSonameAndTeam) {
    Bytes library = lxsectest::readFile(LXSEC_SONAME_LIBRARY);
    SigningDescription info;
    EXPECT_EQ(validateFile(sign(library), &info), errSecSuccess);
    EXPECT_EQ(info.format, "ELF");
    EXPECT_TRUE(info.isSigned);
    // The signed copy is written as libthing.so, so this name can only come from the library's own
    // bytes.
    EXPECT_EQ(info.identifier, "libSecurity.so");
    EXPECT_EQ(info.flags, 0u);
    // Zero-filled because OpenSSL leaves the buffer alone when the subject has no such entry; the
    // comparison would then be with an empty string.
    char ou[128] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(chain_.leaf().cert.get()),
                              NID_organizationalUnitName, ou, sizeof(ou));
    EXPECT_EQ(info.teamId, ou);
    ASSERT_EQ(info.certificates.size(), chain_.certs.size());
    EXPECT_EQ(X509_cmp(info.certificates[0].get(), chain_.leaf().cert.get()), 0);
}

TEST_F(ElfSignatureTest, FileNameStandsInForAMissingSoname) {
    SigningDescription info;
    EXPECT_EQ(validateFile(sign(bareElf()), &info), errSecSuccess);
    EXPECT_EQ(info.identifier, "libthing.so");
}

TEST_F(ElfSignatureTest, AnyChangedSignedByteIsRefused) {
    const Bytes signedFile = sign(bareElf());
    // All three offsets miss the four magic bytes, so the file still counts as ELF: 5 is in the
    // identification bytes (1 becomes 0), 100 is in the filler, and 4063 is the last byte before
    // the signature.
    for (size_t offset : {size_t(5), size_t(100), size_t(64 + 3999)}) {
        Bytes changed = signedFile;
        changed[offset] ^= 1;
        EXPECT_EQ(validateFile(changed), errSecCSSignatureFailed) << "offset " << offset;
    }
    // Without its ELF magic the file is no longer code that carries a signature.
    Bytes notElf = signedFile;
    notElf[0] ^= 1;
    EXPECT_EQ(validateFile(notElf), errSecCSUnsigned);
}

// A leaf that expired a year ago. The signer writes its signing time itself,
// so only a token of a trusted time-stamp authority moves the moment the
// chain is judged at.
TEST_F(ElfSignatureTest, ChainIsJudgedNowUnlessATrustedTokenDatesIt) {
    const lxfix::Chain expired = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::ExpiredLeaf);
    const time_t inValidity = lxfix::FixturePki::Shared().expiredLeafValidTime();
    // Taken once before any check runs, so a chain judged at the current time must report a
    // trustTime no earlier than this.
    const time_t now = std::time(nullptr);
    // signingTime is the signer's own claim; tokenTime is the time in the time-stamp token, and
    // nullopt means the signature carries no token.
    struct Case {
        const char* name;
        time_t signingTime;
        std::optional<time_t> tokenTime;
        OSStatus expected;
    };
    const Case cases[] = {
        {"signed now", now, std::nullopt, CSSMERR_TP_NOT_TRUSTED},
        {"signing time set back into the validity", inValidity, std::nullopt,
         CSSMERR_TP_NOT_TRUSTED},
        {"token from inside the validity", now, inValidity, errSecSuccess},
        {"backdated, with a token of today", inValidity, now - 60, CSSMERR_TP_NOT_TRUSTED},
    };
    const Bytes content = bareElf();
    for (const Case& c : cases) {
        // Assembled by hand because sign() takes neither a signing time nor a token and is tied to
        // chain_.
        lxfix::CmsRequest request;
        request.chain = &expired;
        request.content = content;
        request.signingTime = c.signingTime;
        request.timestampTime = c.tokenTime;
        const Bytes cms = lxfix::BuildCodeSignatureCms(request);
        Bytes file = content;
        file.insert(file.end(), cms.begin(), cms.end());
        // The trailer comes last and carries the CMS length, so a reader can start at the end of
        // the file and step back to where the CMS begins.
        const Bytes trailer = elfSignatureTrailer(static_cast<uint32_t>(cms.size()));
        file.insert(file.end(), trailer.begin(), trailer.end());
        SigningDescription info;
        EXPECT_EQ(validateFile(file, &info), c.expected) << c.name;
        // The claimed signing time is reported as written, even where it does not help the
        // verdict.
        EXPECT_EQ(info.signingTime, std::optional<time_t>(c.signingTime)) << c.name;
        // With a token, trustTime is the token's time whatever the signer claimed: the backdated
        // case must report now - 60, not inValidity.
        if (c.tokenTime) EXPECT_EQ(info.trustTime, *c.tokenTime) << c.name;
        else EXPECT_GE(info.trustTime, now) << c.name;
    }
}

TEST_F(ElfSignatureTest, UnsignedAndUntrustedFiles) {
    EXPECT_EQ(validateFile(bareElf()), errSecCSUnsigned);
    const Bytes signedFile = sign(bareElf());
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("lib.so"), signedFile);
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(dir.file("lib.so"), image), errSecSuccess);
    // The same kind of file passes with anchors_; with an empty anchor list the intact signature
    // is not enough.
    EXPECT_EQ(image->validate(0, {}), CSSMERR_TP_NOT_TRUSTED);
}

TEST_F(ElfSignatureTest, LeafWithoutCodeSigningUsageIsNotTrusted) {
    lxfix::CertSpec rootFields;
    rootFields.commonName = "Usage Root";
    // Valid from a day ago until a day from now, so dates cannot be the reason for the refusal.
    // The leaf copies these fields.
    rootFields.notBefore = std::time(nullptr) - 86400;
    rootFields.notAfter = std::time(nullptr) + 86400;
    rootFields.isCa = true;
    lxfix::Identity root = lxfix::MakeIdentity(rootFields, nullptr);
    lxfix::CertSpec leafFields = rootFields;
    leafFields.commonName = "No Code Signing";
    leafFields.isCa = false;
    lxfix::Identity leaf = lxfix::MakeIdentity(leafFields, &root);
    Bytes signedFile =
        lxsectest::signElf(bareElf(), leaf.key.get(), leaf.cert.get(), {root.cert.get()});
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("lib.so"), signedFile);
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(dir.file("lib.so"), image), errSecSuccess);
    // The chain's own root is the anchor here, which leaves the leaf's missing usage as the reason
    // for the refusal.
    EXPECT_EQ(image->validate(0, {root.cert.get()}), CSSMERR_TP_NOT_TRUSTED);
}

// byteFromEnd counts from 1, the last byte of the file, because the test subtracts it from the
// size; 40 is the first descriptor byte.
struct TrailerCase {
    const char* name;
    size_t byteFromEnd;  // which byte of the 40-byte trailer region (from the file's end) to set
    uint8_t value;
    OSStatus expected;
};

TEST_F(ElfSignatureTest, MalformedTrailersAreErrors) {
    const Bytes signedFile = sign(bareElf());
    // Descriptor bytes sit 40..29 bytes from the end; the length is the last four.
    const TrailerCase cases[] = {
        {"algorithm set", 40, 1, errSecCSSignatureInvalid},
        {"hash set", 39, 1, errSecCSSignatureInvalid},
        {"other id type", 38, 1, errSecCSSignatureInvalid},
        {"signer length set", 37, 1, errSecCSSignatureInvalid},
        {"key id length set", 36, 1, errSecCSSignatureInvalid},
        {"reserved byte set", 34, 1, errSecCSSignatureInvalid},
        {"length past the file", 32, 0x7f, errSecCSSignatureInvalid},
        {"magic changed", 1, 'x', errSecCSUnsigned},
    };
    for (const TrailerCase& c : cases) {
        Bytes changed = signedFile;
        // The length is stored high byte first, so 0x7f at 32 from the end claims more than two
        // billion bytes, far beyond this small file.
        changed[changed.size() - c.byteFromEnd] = c.value;
        ElfSignature parsed;
        EXPECT_EQ(parseElfSignature(ByteView(changed.data(), changed.size()), parsed), c.expected)
            << c.name;
        // The whole check may stop for a different reason than the parser, so only the lack of
        // success is required.
        EXPECT_NE(validateFile(changed), errSecSuccess) << c.name;
    }
    // A length that points into the signed bytes parses, but the CMS then
    // starts in the wrong place.
    Bytes shifted = signedFile;
    // This is the low byte of the length, so flipping its lowest bit moves the computed start of
    // the CMS by one byte.
    shifted[shifted.size() - 29] ^= 0x01;
    EXPECT_NE(validateFile(shifted), errSecSuccess);
    // Only the trailer, nothing before it.
    Bytes onlyTrailer = elfSignatureTrailer(0);
    ElfSignature parsed;
    EXPECT_EQ(parseElfSignature(ByteView(onlyTrailer.data(), onlyTrailer.size()), parsed),
              errSecCSSignatureInvalid);
    // The magic alone is too short to hold a descriptor. It still marks the file as meant to be
    // signed, so the answer is invalid, not unsigned.
    Bytes onlyMagic(onlyTrailer.end() - kElfSignatureMagicSize, onlyTrailer.end());
    EXPECT_EQ(parseElfSignature(ByteView(onlyMagic.data(), onlyMagic.size()), parsed),
              errSecCSSignatureInvalid);
}

TEST_F(ElfSignatureTest, DescriptorPathChecksTheOpenedFileEvenWhenTheNameIsReplaced) {
    lxsectest::TempDir dir;
    lxsectest::writeFile(dir.file("lib.so"), sign(bareElf()));
    int fd = ::open(dir.file("lib.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open("/proc/self/fd/" + std::to_string(fd), image), errSecSuccess);
    SigningDescription info;
    // Described before the rename, while the descriptor's link still leads to lib.so; the
    // identifier is that name and not the descriptor number.
    ASSERT_EQ(image->describe(info, {}), errSecSuccess);
    EXPECT_EQ(info.identifier, "lib.so");
    // Swap a different file in under the same name.
    lxsectest::writeFile(dir.file("other"), bareElf());
    // The rename only replaces the directory entry. The replacement is unsigned, so a check that
    // went back to the name would answer errSecCSUnsigned.
    ASSERT_EQ(std::rename(dir.file("other").c_str(), dir.file("lib.so").c_str()), 0);
    EXPECT_EQ(image->validate(0, lxsectest::raw(anchors_)), errSecSuccess);
    ::close(fd);
}

}  // namespace
