// Real Mach-O files: a linker-signed arm64 executable and a universal
// bundle with one unsigned slice.
#include "CodeImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace lxsec;

// kSecCSCheckAllArchitectures makes one unsigned slice fail a whole universal file, which
// FatSample relies on. Tests that pass 0 or fewer flags cover the narrower check.
constexpr SecCSFlags kInspectorFlags =
    kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate;

TEST(AdhocSample, ValidSignatureWithoutCertificates) {
    LXSEC_REQUIRE_SAMPLE(path, "adhoc-arm64");
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(path, image), errSecSuccess);
    // The same image is checked three times: strictly over all slices, again on one thread, and
    // with no flags. A valid signature has to pass whichever way the hashing is done.
    EXPECT_EQ(image->validate(kInspectorFlags, {}), errSecSuccess);
    EXPECT_EQ(image->validate(kInspectorFlags | kSecCSSingleThreaded, {}), errSecSuccess);
    EXPECT_EQ(image->validate(0, {}), errSecSuccess);

    SigningDescription info;
    ASSERT_EQ(image->describe(info, {}), errSecSuccess);
    EXPECT_TRUE(info.isSigned);
    EXPECT_EQ(info.identifier, "a.out");
    EXPECT_EQ(info.flags, 0x20002u);
    EXPECT_EQ(info.format, "Mach-O thin (arm64)");
    EXPECT_TRUE(info.certificates.empty());
    EXPECT_TRUE(info.teamId.empty());
    EXPECT_EQ(info.unique.size(), 20u);
}

TEST(AdhocSample, EveryCodePageIsHashed) {
    LXSEC_REQUIRE_SAMPLE(path, "adhoc-arm64");
    lxsectest::Bytes bytes = lxsectest::readFile(path);
    MachOFile file;
    ASSERT_EQ(parseMachO(ByteView(bytes.data(), bytes.size()), file), errSecSuccess);
    // Despite its name this is a byte offset: the last byte before the signature data, so the last
    // one the page hashes can cover.
    const uint64_t lastPage = file.slices[0].signatureCommand.dataOffset - 1;
    // In units of 4096 bytes the offsets fall in unit 1, in unit 1000 and at the very end. The
    // sample must be longer than 4096007 bytes, as the vector is indexed directly.
    for (uint64_t offset : {uint64_t(4096 + 1), uint64_t(4096 * 1000 + 7), lastPage}) {
        lxsectest::TempDir dir;
        lxsectest::Bytes changed = bytes;
        // XOR with one bit changes the byte whatever it held. The file keeps its size and headers,
        // so open() still succeeds and the failure has to come from validate().
        changed[offset] ^= 0x40;
        lxsectest::writeFile(dir.file("changed"), changed);
        std::unique_ptr<CodeImage> image;
        ASSERT_EQ(CodeImage::open(dir.file("changed"), image), errSecSuccess);
        // Large code is hashed on two threads, or on one when asked.
        for (SecCSFlags flags : {kInspectorFlags, kInspectorFlags | kSecCSSingleThreaded})
            EXPECT_EQ(image->validate(flags, {}), errSecCSSignatureFailed) << "offset " << offset;
    }
}

// The image as a whole fails because of slice 0. The same bytes are then parsed directly to show
// that slice 1 is valid alone, so its signature is not the cause.
TEST(FatSample, UnsignedSliceFailsTheAllArchitecturesCheck) {
    LXSEC_REQUIRE_SAMPLE(path, "fat-unsigned-x86_64-adhoc-arm64.node");
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(path, image), errSecSuccess);
    EXPECT_EQ(image->validate(kInspectorFlags, {}), errSecCSUnsigned);

    lxsectest::Bytes bytes = lxsectest::readFile(path);
    MachOFile file;
    ASSERT_EQ(parseMachO(ByteView(bytes.data(), bytes.size()), file), errSecSuccess);
    ASSERT_TRUE(file.fat);
    ASSERT_EQ(file.slices.size(), 2u);
    EXPECT_EQ(architectureName(file.slices[0].cpuType, file.slices[0].cpuSubtype), "x86_64");
    EXPECT_FALSE(file.slices[0].hasSignature);
    ASSERT_TRUE(file.slices[1].hasSignature);

    // The arm64 slice on its own is a valid ad-hoc signature.
    MachOSignature arm;
    ASSERT_EQ(readMachOSignature(file.slices[1].signature, arm), errSecSuccess);
    EXPECT_EQ(arm.primary().identifier, "fsevents.node");
    EXPECT_EQ(arm.primary().codeSlotCount, 16u);
    MachOValidation options;
    options.strict = true;
    EXPECT_EQ(validateMachOSignature(arm, &file.slices[1], options), errSecSuccess);
}

TEST(FatSample, DescribesTheHostSliceAndNamesBoth) {
    LXSEC_REQUIRE_SAMPLE(path, "fat-unsigned-x86_64-adhoc-arm64.node");
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(path, image), errSecSuccess);
    SigningDescription info;
    ASSERT_EQ(image->describe(info, {}), errSecSuccess);
    EXPECT_EQ(info.format, "Mach-O universal (x86_64 arm64)");
#if !defined(__aarch64__)
    // Only a host that is not arm64 picks the unsigned x86_64 slice here. On arm64 the described
    // slice is the signed one and both expectations would be wrong.
    EXPECT_FALSE(info.isSigned);
    EXPECT_EQ(image->validate(kSecCSDoNotValidateResources, {}), errSecCSUnsigned);
#endif
}

}  // namespace
