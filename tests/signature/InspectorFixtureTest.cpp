// Verdicts, origin classes and records of the inspector over generated
// Mach-O fixtures.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <memory>
#include <thread>

#include "LxSignatrue.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxSignatrue;
using lum::obrix::SignInfo;
using lxfix::ChainKind;
using lxfix::Damage;
using lxfix::SliceSpec;

// Builds Mach-O files from slice specs, writes them below a product root and checks what the
// inspector returns, records and logs for them. A spec describes one slice; Thin and Fat turn spec
// makers into delayed builders, and Cases pairs each builder with its expected outcome for the
// parameterised test. The second fixture covers what a table cannot: exact record fields, repeated
// use of one object, null and missing paths, damaged bytes and threads. Certificate chains come
// from the shared fixture PKI and are cached by ChainOf, since specs hold only a pointer to them.
// A product root has to exist before a file is written or inspected.
const lxfix::FixturePki& Pki() { return lxfix::FixturePki::Shared(); }

// Chains live as long as the process, so specs may point at them.
const lxfix::Chain* ChainOf(ChainKind kind) {
    // The map owns each chain through a unique_ptr and is never cleared, so a pointer handed out
    // earlier stays valid when other kinds are added. It has no lock: callers fetch their chains
    // on the main thread.
    static std::map<ChainKind, std::unique_ptr<lxfix::Chain>> chains;
    auto& slot = chains[kind];
    // A kind's chain is built on first use and reused afterwards, so two specs of the same kind
    // share the same certificates. FieldsOfASignedFile relies on this when it compares key digests
    // with ChainOf.
    if (!slot) slot = std::make_unique<lxfix::Chain>(Pki().chain(kind));
    return slot.get();
}

// The damage travels in the spec and is applied by the builder, so a damaged case differs from its
// intact twin in this one field.
SliceSpec Signed(ChainKind kind, Damage damage = Damage::None) {
    SliceSpec options;
    options.chain = ChainOf(kind);
    options.damage = damage;
    return options;
}

// A default spec is signed but has no chain, which makes an ad-hoc signature. Unsigned therefore
// has to switch signing off explicitly.
SliceSpec Adhoc() { return SliceSpec(); }

SliceSpec Unsigned() {
    SliceSpec options;
    options.sign = false;
    return options;
}

// One row of the table: how to build the file and what the inspector must say about it. The
// builder is a function rather than bytes, so making a row costs no key or signature.
struct Case {
    const char* name;
    std::function<lxfix::Bytes()> build;
    bool verdict;
    const char* obtainedFrom;
    int authorities;      // -1: not checked
    const char* logLine;  // nullptr: not checked
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using SliceMaker = std::function<SliceSpec()>;

// Fixtures are built only when a test runs, so that listing the tests needs
// no keys.
std::function<lxfix::Bytes()> Thin(SliceMaker make) {
    // The maker is captured by value because the returned function runs long after this call has
    // ended.
    return [make] { return lxfix::BuildThin(make()); };
}

// Slices are laid out in the order of the makers, and fat64 selects the other universal header
// format. Both are captured by value for the same reason as in Thin.
std::function<lxfix::Bytes()> Fat(std::vector<SliceMaker> makers, bool fat64 = false) {
    return [makers, fat64] {
        std::vector<SliceSpec> slices;
        for (const SliceMaker& make : makers) slices.push_back(make());
        return lxfix::BuildFat(slices, fat64);
    };
}

SliceMaker Make(ChainKind kind, Damage damage = Damage::None) {
    return [kind, damage] { return Signed(kind, damage); };
}

enum class SignedWhen { kNow, kBackdated, kTimeStamped };

// A leaf that expired a year ago: signed today, today with a signing time
// set back into its validity, or with a trusted token from inside it.
SliceSpec ExpiredLeaf(SignedWhen when) {
    SliceSpec options = Signed(ChainKind::ExpiredLeaf);
    // The backdated and the time-stamped variants claim the same signing time inside the validity;
    // they differ only in the token added below. One is refused and the other accepted, which
    // shows that the claimed time alone carries no weight.
    options.signingTime = when == SignedWhen::kNow ? time(nullptr) : Pki().expiredLeafValidTime();
    if (when == SignedWhen::kTimeStamped) options.timestampTime = Pki().expiredLeafValidTime();
    return options;
}

// Combines the optional parts of a signature in one file: a newer CodeDirectory version, a flag, a
// second SHA-1 directory and entitlements. None of them may change the verdict or the origin.
SliceSpec Rich() {
    SliceSpec options = Signed(ChainKind::DeveloperId);
    options.version = 0x20500;
    options.flags = 0x10000;
    options.alternateSha1 = true;
    options.entitlementsXml = lxfix::EntitlementsPlist({"com.apple.security.cs.allow-jit"});
    return options;
}

// Takes the spec by value, so the caller's spec keeps its own architecture.
SliceSpec Arm(SliceSpec options) {
    options.arch = lxfix::Arch::Arm64;
    return options;
}

// Here a CMS blob is present but empty. The table expects the same result as for an ad-hoc
// signature without one: no certificate and no authority.
SliceSpec AdhocEmptyCms() {
    SliceSpec options = Adhoc();
    options.emptyCmsBlob = true;
    return options;
}

std::vector<Case> Cases() {
    // These texts are searched for in the captured log, so they have to match what the inspector
    // writes exactly, spacing included.
    const char* noCert = "isFileSigned CANNOT find a valid certificate!!!";
    const char* untrusted = "isFileSigned certficate  is not in TRUST!!!";
    const char* trusted = "isFileSigned the evaluate result is in TRUST kSecTrustResultUnspecified";
    SliceMaker devId = Make(ChainKind::DeveloperId);
    SliceMaker armDevId = [] { return Arm(Signed(ChainKind::DeveloperId)); };
    SliceMaker armUnsigned = [] { return Arm(Unsigned()); };
    // Verdict and origin are independent columns. RootNotNamedApple is accepted yet stays
    // "Unknown", while ChangedCodePage is refused although its three authorities are still
    // recorded. A refused file has the origin "Unknown" throughout, and one unsigned slice is
    // enough to refuse a universal file.
    return {
        {"Unsigned", Thin(Unsigned), false, "Unknown", 0, noCert},
        {"AdHoc", Thin(Adhoc), false, "Unknown", 0, noCert},
        {"AdHocEmptyCms", Thin(AdhocEmptyCms), false, "Unknown", 0, noCert},
        {"DeveloperId", Thin(devId), true, "Identified Developer", 3, trusted},
        {"DeveloperIdArm64", Thin(armDevId), true, "Identified Developer", 3, nullptr},
        {"Apple", Thin(Make(ChainKind::Apple)), true, "Apple", 3, nullptr},
        {"MacAppStore", Thin(Make(ChainKind::MacAppStore)), true, "Mac App Store", 3, nullptr},
        {"RootNotNamedApple", Thin(Make(ChainKind::OtherRoot)), true, "Unknown", 3, nullptr},
        {"TwoCertificates", Thin(Make(ChainKind::TwoCertificates)), true, "Identified Developer", 2,
         nullptr},
        {"UnnamedLeaf", Thin(Make(ChainKind::UnnamedLeaf)), true, "Identified Developer", 2,
         nullptr},
        {"UntrustedRoot", Thin(Make(ChainKind::UntrustedRoot)), false, "Unknown", 3, untrusted},
        {"ExpiredLeafWithTimestamp", Thin([] { return ExpiredLeaf(SignedWhen::kTimeStamped); }),
         true, "Identified Developer", 3, nullptr},
        {"ExpiredLeafWithoutTimestamp", Thin([] { return ExpiredLeaf(SignedWhen::kNow); }), false,
         "Unknown", 3, untrusted},
        {"ExpiredLeafBackdatedSigningTime",
         Thin([] { return ExpiredLeaf(SignedWhen::kBackdated); }), false, "Unknown", 3, untrusted},
        {"ChangedCodePage", Thin(Make(ChainKind::DeveloperId, Damage::CodePage)), false, "Unknown",
         3, nullptr},
        {"ChangedCodeDirectory", Thin(Make(ChainKind::DeveloperId, Damage::CodeDirectory)), false,
         "Unknown", -1, nullptr},
        {"CmsOverOtherBytes", Thin(Make(ChainKind::DeveloperId, Damage::CmsOverOtherBytes)), false,
         "Unknown", -1, nullptr},
        {"TruncatedSuperBlob", Thin(Make(ChainKind::DeveloperId, Damage::TruncatedSuperBlob)),
         false, "Unknown", -1, nullptr},
        {"AlternateSha1WithEntitlements", Thin(Rich), true, "Identified Developer", 3, nullptr},
        {"FatBothSigned", Fat({devId, armDevId}), true, "Identified Developer", 3, nullptr},
        {"Fat64BothSigned", Fat({devId, armDevId}, true), true, "Identified Developer", 3, nullptr},
        {"FatOneSliceUnsigned", Fat({devId, armUnsigned}), false, "Unknown", -1, nullptr},
    };
}

class InspectorFixtureTest : public ::testing::TestWithParam<Case> {
protected:
    // One product root serves all cases of the suite; it is made before the first case and deleted
    // after the last.
    static void SetUpTestSuite() { root_ = new sigtest::ProductRoot(); }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::string Write(const Case& c) {
        // Case names are unique, so cases sharing the root do not overwrite each other's files.
        std::string path = root_->dir().file(std::string(c.name) + ".macho");
        lxfix::WriteFile(path, c.build());
        return path;
    }
    static sigtest::ProductRoot* root_;
};

sigtest::ProductRoot* InspectorFixtureTest::root_ = nullptr;

TEST_P(InspectorFixtureTest, VerdictOriginAndRecord) {
    const Case& c = GetParam();
    const std::string path = Write(c);
    // The capture starts before the inspector is created, so the messages of this inspection are
    // in it.
    sigtest::LogCapture log;
    LxSignatrue inspector;
    SignInfo info;
    // Starts as the opposite of the expected verdict, so a call that leaves it unwritten fails the
    // comparison below.
    bool verdict = !c.verdict;
    // The return value says that the inspection ran, not that the file was accepted: a refused
    // file returns 0 as well.
    ASSERT_EQ(0, inspector.isFileSigned(path.c_str(), false, verdict, &info));
    EXPECT_EQ(c.verdict, verdict);
    EXPECT_STREQ(c.obtainedFrom, inspector.getObtainedFrom());
    EXPECT_TRUE(info.has_system_return());
    // An accepted file must record status 0. For a refused one only the presence of a status is
    // checked, as the code varies with the reason.
    if (c.verdict) {
        EXPECT_EQ(0, info.system_return());
    }
    if (c.authorities >= 0) {
        EXPECT_EQ(c.authorities, info.authority_size());
        // valid and valid_resource are written only when a name was recorded.
        EXPECT_EQ(c.authorities > 0, info.has_valid());
        EXPECT_EQ(c.authorities > 0, info.has_valid_resource());
    }
    if (info.has_valid()) {
        EXPECT_EQ(c.verdict, info.valid());
        EXPECT_FALSE(info.valid_resource());  // resources not checked
    }
    EXPECT_FALSE(info.has_more_info());
    if (c.logLine) {
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    }
    // The short overload must agree with the full one for the same file.
    EXPECT_EQ(c.verdict, inspector.isFileSigned(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InspectorFixtureTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The case name becomes the suffix of the test name, so it may hold
                             // only letters, digits and underscores and must not occur twice.
                             return info.param.name;
                         });

// Unlike the suite above, each test here has its own product root, because it is an ordinary
// member and GoogleTest makes a new fixture object for each test.
class InspectorRecordTest : public ::testing::Test {
protected:
    sigtest::ProductRoot root_;
    std::string write(const SliceSpec& options, const char* name) {
        std::string path = root_.dir().file(name);
        lxfix::WriteFile(path, lxfix::BuildThin(options));
        return path;
    }
};

// Computes the expected key digest independently of the inspector: SHA-256 over the encoded public
// key alone, without the algorithm header that a SubjectPublicKeyInfo has.
std::string PublicKeyDigest(const X509* cert) {
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free.
    int len = i2d_PublicKey(X509_get0_pubkey(cert), &der);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(len), digest);
    OPENSSL_free(der);
    char hex[65] = {};
    // Each call writes two digits and a terminator that the next call overwrites. The last one, at
    // i = 31, fills positions 62 and 63 and puts the terminator at 64, which is why the buffer has
    // 65 bytes.
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST_F(InspectorRecordTest, FieldsOfASignedFile) {
    SliceSpec options = Signed(ChainKind::DeveloperId);
    options.identifier = "com.example.recorded";
    options.flags = 0x10000;
    options.version = 0x20500;
    options.entitlementsXml =
        lxfix::EntitlementsPlist({"com.apple.security.cs.disable-library-validation"});
    const std::string path = write(options, "recorded");
    LxSignatrue inspector;
    SignInfo info;
    ASSERT_EQ(0, inspector.getFileSignature(path.c_str(), true, &info));
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(0x10000u, info.flags());
    EXPECT_EQ("com.example.recorded", info.identifier());
    EXPECT_EQ("TEAMID1234", info.team_identifer());
    // The entitlements blob, header included, written out as a property list.
    EXPECT_NE(std::string::npos, info.entitlements().find("<data>")) << info.entitlements();
    EXPECT_NE(std::string::npos, info.entitlements().find("<?xml"));
    const lxfix::Chain& chain = *ChainOf(ChainKind::DeveloperId);
    ASSERT_EQ(3, info.authority_size());
    EXPECT_EQ(lxfix::kDeveloperIdLeafName, info.authority(0));
    EXPECT_EQ("Developer ID Certification Authority", info.authority(1));
    EXPECT_EQ("Apple Root CA", info.authority(2));
    ASSERT_EQ(3, info.publickeysha256_size());
    // Names and digests are both ordered from the leaf to the root, the same order as the
    // certificates of the chain.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PublicKeyDigest(chain.certs[i]->cert.get()), info.publickeysha256(i));
}

TEST_F(InspectorRecordTest, ResourceCheckSetsValidResource) {
    const std::string path = write(Signed(ChainKind::DeveloperId), "resources");
    LxSignatrue inspector;
    SignInfo info;
    bool verdict = false;
    ASSERT_EQ(0, inspector.isFileSigned(path.c_str(), true, verdict, &info));
    EXPECT_TRUE(verdict);
    // The table test passes false for the resource check and expects valid_resource to be false;
    // with true the same kind of file must set it.
    EXPECT_TRUE(info.valid_resource());
    EXPECT_EQ(0, info.system_return());
}

TEST_F(InspectorRecordTest, RecordFilledTwiceGrows) {
    const std::string path = write(Signed(ChainKind::DeveloperId), "twice");
    LxSignatrue inspector;
    SignInfo info;
    inspector.getFileSignature(path.c_str(), false, &info);
    inspector.getFileSignature(path.c_str(), false, &info);
    // The inspector appends to a record and does not clear it: three names per call make six after
    // two calls, and index 3 is the leaf again. A caller that reuses a record has to clear it
    // first.
    EXPECT_EQ(6, info.authority_size());
    EXPECT_EQ(6, info.publickeysha256_size());
    EXPECT_EQ(info.authority(0), info.authority(3));
}

TEST_F(InspectorRecordTest, NullPathLeavesEverythingAlone) {
    sigtest::LogCapture log;
    LxSignatrue inspector;
    SignInfo info;
    bool verdict = true;
    EXPECT_EQ(-1, inspector.isFileSigned(nullptr, false, verdict, &info));
    // The verdict is still written on a null path: it starts true and must come back false. Only
    // the record stays untouched, and its serialised size of zero shows that no field was set.
    EXPECT_FALSE(verdict);
    EXPECT_EQ(0u, info.ByteSizeLong());
    EXPECT_EQ(-1, inspector.getFileSignature(nullptr, false, nullptr));
    EXPECT_FALSE(inspector.isFileSigned(nullptr));
    EXPECT_TRUE(log.contains("isFileSigned para is null"));
}

TEST_F(InspectorRecordTest, MissingFileIsNotSigned) {
    sigtest::LogCapture log;
    LxSignatrue inspector;
    SignInfo info;
    bool verdict = true;
    // A missing file counts as an inspection that ran and found no signature, so it returns 0
    // where a null path returns -1. It leaves system_return unset, unlike the refused files of the
    // table.
    EXPECT_EQ(0, inspector.isFileSigned(root_.dir().file("absent").c_str(), false, verdict, &info));
    EXPECT_FALSE(verdict);
    EXPECT_FALSE(info.has_system_return());
    EXPECT_TRUE(log.contains("SecStaticCodeCreateWithPath")) << log.text();
}

TEST_F(InspectorRecordTest, ObtainedFromKeepsTheLastRecognisedClass) {
    const std::string apple = write(Signed(ChainKind::Apple), "apple");
    const std::string plain = write(Unsigned(), "plain");
    const std::string other = write(Signed(ChainKind::OtherRoot), "other");
    // One inspector sees all three files, because the origin is state of the object. It starts as
    // "Unknown", and neither an unsigned file nor an accepted one of no known class resets it. A
    // caller that needs the origin of one particular file has to use a fresh object.
    LxSignatrue inspector;
    EXPECT_STREQ("Unknown", inspector.getObtainedFrom());
    EXPECT_TRUE(inspector.isFileSigned(apple.c_str()));
    EXPECT_STREQ("Apple", inspector.getObtainedFrom());
    EXPECT_FALSE(inspector.isFileSigned(plain.c_str()));
    EXPECT_TRUE(inspector.isFileSigned(other.c_str()));
    EXPECT_STREQ("Apple", inspector.getObtainedFrom());
}

// Mach-O headers of these fixtures are little-endian, while the signature blobs are big-endian on
// every platform; hence the two readers. Neither checks bounds, so the caller must leave four
// bytes after the offset.
uint32_t Le32(const lxfix::Bytes& b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

uint32_t Be32(const lxfix::Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Where LC_CODE_SIGNATURE says the signature starts (0 when there is none).
size_t SignatureOffset(const lxfix::Bytes& file) {
    // Load commands follow the 32-byte 64-bit header, whose command count lies at offset 16. Each
    // command starts with its type and its size, so adding the size at offset 4 leads to the next
    // one.
    size_t at = 32;
    for (uint32_t i = 0, n = Le32(file, 16); i < n; ++i) {
        if (Le32(file, at) == 0x1d) return Le32(file, at + 8);
        at += Le32(file, at + 4);
    }
    return 0;
}

// Every byte of the CodeDirectory is covered by the CMS signature, so any
// change to one must be refused; so must a file cut anywhere inside its
// SuperBlob.
TEST_F(InspectorRecordTest, DamagedSignatureBytesAreRefused) {
    const lxfix::Bytes good = lxfix::BuildThin(Signed(ChainKind::DeveloperId));
    const size_t super = SignatureOffset(good);
    ASSERT_NE(0u, super);
    ASSERT_EQ(0xfade0cc0u, Be32(good, super));
    ASSERT_EQ(0u, Be32(good, super + 12));  // the first index entry is the CodeDirectory
    // An index entry is a type and an offset, and offsets count from the start of the SuperBlob,
    // not of the file. The first entry begins at byte 12, so its offset is at byte 16.
    const size_t cd = super + Be32(good, super + 16);
    const size_t cdLength = Be32(good, cd + 4);
    const size_t superLength = Be32(good, super + 4);
    const std::string path = root_.dir().file("damaged");
    LxSignatrue inspector;
    for (size_t step = 0; step < 48; ++step) {
        lxfix::Bytes bytes = good;
        // Spreads 48 positions evenly over the CodeDirectory. With a length of 480 they are 0, 10,
        // 20 up to 470, so the last one always stays inside.
        const size_t at = cd + step * cdLength / 48;
        // Flips a single bit, and a different one from step to step. Each step starts from a new
        // copy of the good file, so changes do not add up.
        bytes[at] ^= static_cast<uint8_t>(1u << (step % 8));
        lxfix::WriteFile(path, bytes);
        bool verdict = true;
        ASSERT_EQ(0, inspector.isFileSigned(path.c_str(), false, verdict, nullptr));
        EXPECT_FALSE(verdict) << "changed CodeDirectory byte " << at - cd;
    }
    for (size_t step = 0; step < 16; ++step) {
        // Step 0 removes the whole signature, and step 15 keeps fifteen sixteenths of it, so no
        // cut leaves a complete SuperBlob. With a length of 1600 the cuts are at 0, 100 up to
        // 1500.
        const size_t cut = super + step * superLength / 16;
        lxfix::WriteFile(path, lxfix::Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        bool verdict = true;
        ASSERT_EQ(0, inspector.isFileSigned(path.c_str(), false, verdict, nullptr));
        EXPECT_FALSE(verdict) << "cut at " << cut - super;
    }
}

TEST_F(InspectorRecordTest, SeparateObjectsInspectConcurrently) {
    // Both files are written before a thread starts, so the threads share nothing but finished
    // files.
    const std::string devId = write(Signed(ChainKind::DeveloperId), "concurrent-devid");
    const std::string apple = write(Signed(ChainKind::Apple), "concurrent-apple");
    constexpr int kThreads = 4;
    std::vector<std::string> origins(kThreads);
    // Integers rather than a vector of bool, whose elements share bytes: each thread can then
    // write its own element without a lock.
    std::vector<int> accepted(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the threads run. Odd
        // threads inspect the Apple file and even ones the Developer ID file, so an origin leaking
        // between objects would show up.
        threads.emplace_back([&, t] {
            LxSignatrue inspector;
            for (int round = 0; round < 5; ++round)
                accepted[t] += inspector.isFileSigned((t % 2 ? apple : devId).c_str());
            origins[t] = inspector.getObtainedFrom();
        });
    }
    // All threads are joined before the results are read; the assertions then run on the main
    // thread only.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(5, accepted[t]);
        EXPECT_EQ(t % 2 ? "Apple" : "Identified Developer", origins[t]);
    }
}

}  // namespace
