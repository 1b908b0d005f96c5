// The Security API as the inspector calls it.
#include <Security/SecLinuxExtensions.h>
#include <Security/Security.h>

#include "FixturePki.h"
#include "MachOFixtures.h"
#include "MachOSignature.h"
#include "Trust.h"
#include "TestSupport.h"

#include <CFRef.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using lxsectest::Bytes;

// Calls the Security API through its C functions, the way a client would, and checks statuses,
// dictionary contents and trust results. openCode() turns a path into a code object and
// signingInfo() fetches its dictionary, which text() and numberValue() unpack. Certificate-signed
// fixtures depend on the trust anchors in force when a check runs, so tests set an anchors file or
// the product root beforehand, and the SecApi fixture resets the former afterwards. Other tests
// replace or rewrite a file after opening, or share one code object between threads.
constexpr SecCSFlags kInspectorFlags =
    kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate;

std::string text(CFStringRef s) {
    char buffer[512] = {0};
    if (s == nullptr || !CFStringGetCString(s, buffer, sizeof(buffer), kCFStringEncodingUTF8))
        return "<none>";
    return buffer;
}

// The status is checked with EXPECT, so a failed open does not stop the caller; the returned
// reference is then empty. Callers that expect a failure pass its status and drop the result.
CFRef<SecStaticCodeRef> openCode(const std::string& path, OSStatus expected = errSecSuccess) {
    CFRef<CFURLRef> url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                             static_cast<CFIndex>(path.size()),
                                             kCFStringEncodingUTF8, nullptr));
    CFRef<SecStaticCodeRef> code;
    // The create function hands over a reference the caller owns; initializeInto() lets the CFRef
    // take it and release it later.
    EXPECT_EQ(SecStaticCodeCreateWithPath(url.get(), 0, code.initializeInto()), expected) << path;
    return code;
}

CFRef<CFDictionaryRef> signingInfo(SecStaticCodeRef code) {
    CFRef<CFDictionaryRef> info;
    EXPECT_EQ(SecCodeCopySigningInformation(code, kSecCSSigningInformation, info.initializeInto()),
              errSecSuccess);
    return info;
}

int64_t numberValue(CFDictionaryRef dict, CFStringRef key) {
    // Stays -1 when the key is absent, so a missing number cannot be mistaken for a flags value of
    // 0.
    int64_t value = -1;
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, key));
    if (number != nullptr) CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    return value;
}

// Restores the default trust store after each test.
class SecApi : public ::testing::Test {
protected:
    // DefaultTrustStoreLivesUnderTheProductRoot sets no anchors file of its own, so an override
    // left behind by another test would change its result.
    void TearDown() override { SecLinuxSetAnchorsFile(nullptr); }

    // Only writes the file. The caller decides whether to make it the active anchors file or copy
    // it elsewhere.
    std::string writeFixtureAnchors() {
        std::string path = dir_.file("anchors.pem");
        const std::string pem = lxfix::FixturePki::Shared().anchorsPem();
        lxsectest::writeFile(path, Bytes(pem.begin(), pem.end()));
        return path;
    }

    lxsectest::TempDir dir_;
};

TEST_F(SecApi, AdhocSampleIsValidWithoutCertificatesOrTrust) {
    LXSEC_REQUIRE_SAMPLE(path, "adhoc-arm64");
    CFRef<SecStaticCodeRef> code = openCode(path);
    ASSERT_TRUE(code);
    EXPECT_EQ(CFGetTypeID(code.get()), SecStaticCodeGetTypeID());
    CFRef<CFErrorRef> error;
    EXPECT_EQ(SecStaticCodeCheckValidityWithErrors(code.get(), kInspectorFlags, nullptr,
                                                   error.initializeInto()),
              errSecSuccess);
    // On success the error reference must be left empty, not filled with a "no error" object.
    EXPECT_FALSE(error);
    CFRef<CFDictionaryRef> info = signingInfo(code.get());
    EXPECT_EQ(
        text(static_cast<CFStringRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoIdentifier))),
        "a.out");
    EXPECT_EQ(numberValue(info.get(), kSecCodeInfoFlags), 0x20002);
    // Keys that do not apply to an ad-hoc signature are left out of the dictionary, so a lookup
    // gives null rather than an empty array or string.
    EXPECT_EQ(CFDictionaryGetValue(info.get(), kSecCodeInfoCertificates), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(info.get(), kSecCodeInfoTrust), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(info.get(), kSecCodeInfoTeamIdentifier), nullptr);
}

TEST_F(SecApi, FatSampleFailsWithAnOSStatusError) {
    LXSEC_REQUIRE_SAMPLE(path, "fat-unsigned-x86_64-adhoc-arm64.node");
    CFRef<SecStaticCodeRef> code = openCode(path);
    CFRef<CFErrorRef> error;
    EXPECT_EQ(SecStaticCodeCheckValidityWithErrors(code.get(), kInspectorFlags, nullptr,
                                                   error.initializeInto()),
              errSecCSUnsigned);
    ASSERT_TRUE(error);
    EXPECT_EQ(CFErrorGetCode(error.get()), errSecCSUnsigned);
    // The code only has meaning together with its domain, so both are checked.
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(error.get()), kCFErrorDomainOSStatus));
}

TEST_F(SecApi, DevIdCertificatesNamesKeysAndTrust) {
    LXSEC_REQUIRE_SAMPLE(path, "devid-x86_64.signature");
    Bytes bytes = lxsectest::readFile(path);
    lxsec::MachOSignature signature;
    // The sample is read as bare signature data, not as a Mach-O file, so it goes straight to the
    // parser instead of through openCode().
    ASSERT_EQ(lxsec::readMachOSignature(lxsec::ByteView(bytes.data(), bytes.size()), signature),
              errSecSuccess);
    std::vector<lx::X509Ptr> chain =
        lxsec::orderChain(signature.cmsDetails->signer.get(), signature.cmsDetails->certificates);

    // These callbacks make the array retain its certificates, which must outlive the CFRef
    // released at the end of each loop round.
    CFRef<CFMutableArrayRef> certs(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    std::vector<std::string> names;
    for (const lx::X509Ptr& x509 : chain) {
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_X509 allocates the buffer itself. CFDataCreate copies the
        // bytes, so the buffer can be freed right after.
        int length = i2d_X509(x509.get(), &der);
        CFRef<CFDataRef> data(CFDataCreate(nullptr, der, length));
        OPENSSL_free(der);
        CFRef<SecCertificateRef> cert(SecCertificateCreateWithData(nullptr, data.get()));
        ASSERT_TRUE(cert);
        EXPECT_EQ(CFGetTypeID(cert.get()), SecCertificateGetTypeID());
        CFRef<CFStringRef> name;
        ASSERT_EQ(SecCertificateCopyCommonName(cert.get(), name.initializeInto()), errSecSuccess);
        names.push_back(text(name.get()));
        // The digest the inspector records, against OpenSSL's own reading
        // of the subjectPublicKey bits.
        CFRef<SecKeyRef> key;
        ASSERT_EQ(SecCertificateCopyPublicKey(cert.get(), key.initializeInto()), errSecSuccess);
        CFRef<CFDataRef> external(SecKeyCopyExternalRepresentation(key.get(), nullptr));
        ASSERT_TRUE(external);
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509.get());
        EXPECT_EQ(
            lxsectest::sha256Hex(CFDataGetBytePtr(external.get()), CFDataGetLength(external.get())),
            lxsectest::sha256Hex(bits->data, bits->length));
        CFArrayAppendValue(certs.get(), cert.get());
    }
    // The order matters as much as the names: orderChain() has to give the signer first, then its
    // issuer, then the root.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Developer ID Application: GitHub (VEKTX9H2N7)",
                                        "Developer ID Certification Authority", "Apple Root CA"}));

    CFRef<SecTrustRef> trust;
    ASSERT_EQ(SecTrustCreateWithCertificates(certs.get(), nullptr, trust.initializeInto()),
              errSecSuccess);
    // Core Foundation counts seconds from the start of 2001 and genTime from 1970, so the
    // difference of 978307200 is taken off: a genTime of 978307260 becomes 60.
    CFRef<CFDateRef> when(CFDateCreate(
        nullptr, static_cast<CFAbsoluteTime>(signature.cmsDetails->timeStamp->genTime) -
                     kCFAbsoluteTimeIntervalSince1970));
    // Judges the chain at the moment of the time stamp, so the result does not change when the
    // sample's certificates expire.
    ASSERT_EQ(SecTrustSetVerifyDate(trust.get(), when.get()), errSecSuccess);
    SecLinuxSetAnchorsFile(LXSEC_COMMITTED_ANCHORS);
    // Starts at a value the checks below do not accept, so a call that succeeds without writing a
    // result is noticed.
    SecTrustResultType result = kSecTrustResultInvalid;
    ASSERT_EQ(SecTrustEvaluate(trust.get(), &result), errSecSuccess);
    // Unspecified is a passing result: the chain leads to an anchor and no explicit trust setting
    // was involved.
    EXPECT_EQ(result, kSecTrustResultUnspecified);
    EXPECT_EQ(SecTrustGetCertificateCount(trust.get()), 3);

    // The same trust object is evaluated again with an anchors file that does not exist. The call
    // itself still succeeds and the refusal is in the result, so callers must look at both; the
    // earlier pass must not be reused.
    SecLinuxSetAnchorsFile(dir_.file("missing.pem").c_str());
    ASSERT_EQ(SecTrustEvaluate(trust.get(), &result), errSecSuccess);
    EXPECT_EQ(result, kSecTrustResultRecoverableTrustFailure);
}

TEST_F(SecApi, SignedFixtureReportsWhatTheInspectorReads) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::DeveloperId);
    lxfix::SliceSpec slice;
    slice.chain = &chain;
    slice.entitlementsXml =
        lxfix::EntitlementsPlist({"com.apple.security.cs.disable-library-validation"});
    slice.flags = 0x10000;
    lxsectest::writeFile(dir_.file("tool"), lxfix::BuildThin(slice));
    SecLinuxSetAnchorsFile(writeFixtureAnchors().c_str());

    CFRef<SecStaticCodeRef> code = openCode(dir_.file("tool"));
    EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr), errSecSuccess);
    // With no flags the resource check is on as well, and a lone file must still pass it.
    EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), 0, nullptr), errSecSuccess);
    CFRef<CFDictionaryRef> info = signingInfo(code.get());
    EXPECT_EQ(
        text(static_cast<CFStringRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoIdentifier))),
        "com.example.tool");
    // The literal key names are used here, which pins the strings a client may look up without the
    // constants.
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(info.get(), CFSTR("teamid")))),
              "TEAMID1234");
    EXPECT_EQ(numberValue(info.get(), CFSTR("flags")), 0x10000);

    auto certs =
        static_cast<CFArrayRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoCertificates));
    ASSERT_NE(certs, nullptr);
    ASSERT_EQ(CFArrayGetCount(certs), 3);
    CFRef<CFStringRef> leafName;
    ASSERT_EQ(SecCertificateCopyCommonName(static_cast<SecCertificateRef>(
                                               const_cast<void*>(CFArrayGetValueAtIndex(certs, 0))),
                                           leafName.initializeInto()),
              errSecSuccess);
    EXPECT_EQ(text(leafName.get()), lxfix::kDeveloperIdLeafName);

    // Borrowed from the dictionary, so it is not released here and is valid only while info lives.
    // The casts drop the const that the lookup adds.
    auto trust = static_cast<SecTrustRef>(
        const_cast<void*>(CFDictionaryGetValue(info.get(), kSecCodeInfoTrust)));
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(CFGetTypeID(trust), SecTrustGetTypeID());
    SecTrustResultType result = kSecTrustResultInvalid;
    EXPECT_EQ(SecTrustEvaluate(trust, &result), errSecSuccess);
    EXPECT_EQ(result, kSecTrustResultUnspecified);

    auto entitlements =
        static_cast<CFDataRef>(CFDictionaryGetValue(info.get(), CFSTR("entitlements")));
    ASSERT_NE(entitlements, nullptr);
    // More than the 8 bytes of blob header, so there is a property list behind it.
    ASSERT_GT(CFDataGetLength(entitlements), 8);
    const uint8_t magic[4] = {0xfa, 0xde, 0x71, 0x71};
    EXPECT_EQ(0, std::memcmp(CFDataGetBytePtr(entitlements), magic, 4));
    auto dict = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(info.get(), kSecCodeInfoEntitlementsDict));
    ASSERT_NE(dict, nullptr);
    // The boolean constants are single shared objects, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("com.apple.security.cs.disable-library-validation")),
              kCFBooleanTrue);
}

TEST_F(SecApi, DefaultTrustStoreLivesUnderTheProductRoot) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::OtherRoot);
    lxfix::SliceSpec slice;
    slice.chain = &chain;
    lxsectest::writeFile(dir_.file("tool"), lxfix::BuildThin(slice));
    const std::string trustDir =
        dir_.path() + "/Library/Application Support/Lumorandix/common/trust";
    std::filesystem::create_directories(trustDir);
    // Must be in place before the second check below, which looks for it through LUMORANDIX_ROOT.
    std::filesystem::copy_file(writeFixtureAnchors(), trustDir + "/codesign-anchors.pem");
    const char* previous = std::getenv("LUMORANDIX_ROOT");
    // Copied because the pointer from getenv() may no longer be valid once the environment is
    // changed; after this, previous is only tested for null.
    const std::string saved = previous ? previous : "";
    // Opened once, before the variable changes. Both checks use this one object, so the trust
    // store has to be located at each check and not when the file is opened.
    CFRef<SecStaticCodeRef> code = openCode(dir_.file("tool"));

    unsetenv("LUMORANDIX_ROOT");
    const OSStatus withoutRoot = SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr);
    setenv("LUMORANDIX_ROOT", dir_.path().c_str(), 1);
    const OSStatus withRoot = SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr);
    // The environment is put back before the results are compared, so later tests see the value
    // they started with, or none if there was none.
    if (previous) setenv("LUMORANDIX_ROOT", saved.c_str(), 1);
    else unsetenv("LUMORANDIX_ROOT");
    EXPECT_EQ(withoutRoot, CSSMERR_TP_NOT_TRUSTED);
    EXPECT_EQ(withRoot, errSecSuccess);
}

TEST_F(SecApi, PlainFilesMissingFilesAndBadArguments) {
    lxsectest::writeFile(dir_.file("notes.txt"), Bytes{'h', 'i', '\n'});
    CFRef<SecStaticCodeRef> plain = openCode(dir_.file("notes.txt"));
    // Any regular file can be opened as code; that it carries no signature only shows in the
    // check.
    EXPECT_EQ(SecStaticCodeCheckValidity(plain.get(), kInspectorFlags, nullptr), errSecCSUnsigned);
    CFRef<CFDictionaryRef> info = signingInfo(plain.get());
    EXPECT_EQ(CFDictionaryGetValue(info.get(), kSecCodeInfoIdentifier), nullptr);

    openCode(dir_.file("missing"), errSecCSStaticCodeNotFound);
    // A directory without code gives the same status as a path that does not exist.
    openCode(dir_.path(), errSecCSStaticCodeNotFound);
    SecStaticCodeRef code = nullptr;
    // A null URL is a bad parameter, while a null code object, in the two calls below, is an
    // invalid reference.
    EXPECT_EQ(SecStaticCodeCreateWithPath(nullptr, 0, &code), errSecParam);
    EXPECT_EQ(SecStaticCodeCheckValidity(nullptr, 0, nullptr), errSecCSInvalidObjectRef);
    EXPECT_EQ(SecCodeCopySigningInformation(nullptr, 0, nullptr), errSecCSInvalidObjectRef);
}

TEST_F(SecApi, DescriptorPathKeepsTheOpenedFile) {
    lxsectest::writeFile(dir_.file("tool"), lxfix::BuildThin(lxfix::SliceSpec{}));
    int fd = ::open(dir_.file("tool").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The caller's descriptor is closed straight after this, so the code object must hold the file
    // open by itself.
    CFRef<SecStaticCodeRef> code = openCode("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    // Another file takes the name.
    lxsectest::writeFile(dir_.file("other"), Bytes(100, 0));
    // The name now leads to 100 zero bytes, which carry no signature; success shows that the check
    // still reads the file opened first.
    ASSERT_EQ(std::rename(dir_.file("other").c_str(), dir_.file("tool").c_str()), 0);
    EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr), errSecSuccess);
}

TEST_F(SecApi, FileRewrittenInPlaceFailsTheCheckWithoutHarm) {
    lxfix::SliceSpec slice;
    // Large enough that offset 40000 lies inside the code and that the later cut to 4096 bytes
    // removes the whole signature.
    slice.codeSize = 64 * 1024;
    const Bytes original = lxfix::BuildThin(slice);
    lxsectest::writeFile(dir_.file("tool"), original);
    CFRef<SecStaticCodeRef> code = openCode(dir_.file("tool"));
    // Same inode: first a changed page, then the file cut short.
    Bytes changed = original;
    changed[40000] ^= 1;
    lxsectest::writeFile(dir_.file("tool"), changed);
    // The file was opened while intact, so page contents must be read again at check time for this
    // to fail.
    EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr),
              errSecCSSignatureFailed);
    // The signature is gone from the file, yet the answer is a failed signature and not an
    // unsigned file, because the signature was already read when the file was opened.
    lxsectest::writeFile(dir_.file("tool"), Bytes(original.begin(), original.begin() + 4096));
    EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr),
              errSecCSSignatureFailed);
    CFRef<CFDictionaryRef> info = signingInfo(code.get());
    // The identifier likewise has to come from what was kept since opening, as the shortened file
    // no longer holds it.
    EXPECT_NE(CFDictionaryGetValue(info.get(), kSecCodeInfoIdentifier), nullptr);
}

TEST_F(SecApi, OneCodeObjectIsCheckedFromSeveralThreads) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::DeveloperId);
    lxfix::SliceSpec slice;
    slice.chain = &chain;
    lxsectest::writeFile(dir_.file("tool"), lxfix::BuildThin(slice));
    const std::string anchors = writeFixtureAnchors();
    SecLinuxSetAnchorsFile(anchors.c_str());
    CFRef<SecStaticCodeRef> code = openCode(dir_.file("tool"));
    // Filled with -1 so that a thread which never stored its status cannot pass for a success.
    std::vector<OSStatus> results(4, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element, so the vector needs no lock.
        threads.emplace_back([&, i] {
            // Sets the same file again on purpose, so that changes to the anchors setting overlap
            // with checks running in other threads.
            SecLinuxSetAnchorsFile(anchors.c_str());
            OSStatus status = SecStaticCodeCheckValidity(code.get(), kInspectorFlags, nullptr);
            CFRef<CFDictionaryRef> info;
            if (status == errSecSuccess)
                status = SecCodeCopySigningInformation(code.get(), kSecCSSigningInformation,
                                                       info.initializeInto());
            results[i] = status;
        });
    }
    // All threads must finish before results is read and before the locals they hold by reference
    // go away.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(results, std::vector<OSStatus>(results.size(), errSecSuccess));
}

TEST(SecErrorMessages, KnownStatusesHaveTexts) {
    for (OSStatus status : {errSecSuccess, errSecParam, errSecCSUnsigned, errSecCSSignatureFailed,
                            errSecCSStaticCodeNotFound, CSSMERR_TP_NOT_TRUSTED}) {
        CFRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
        EXPECT_TRUE(message) << status;
    }
    // A status without a known text gives null rather than a generic message, so callers need
    // their own fallback.
    EXPECT_FALSE(CFRef<CFStringRef>(SecCopyErrorMessageString(12345, nullptr)));
}

}  // namespace
