// Allow and deny lists: filling them from enciphered entries, matching, and
// their precedence during an inspection.
#include <gtest/gtest.h>

#include "LxSignatrue.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxSignatrue;
using lum::obrix::SignInfo;
using lxfix::ChainKind;

// The product root and the path map are static, so the tests of a suite share one set of fixture
// files. ListPrecedenceTest inherits them, and googletest runs set-up and tear-down again for it
// as a suite of its own.
class SignatureListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root_ = new sigtest::ProductRoot(); }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
        // The recorded paths belong to the root just deleted. Left in the map, they would make
        // File() hand the next suite a path under the old root instead of writing the file under
        // the new one.
        paths_.clear();
    }
    // One fixture file per chain kind and damage, made on first use.
    static const std::string& File(ChainKind kind, lxfix::Damage damage = lxfix::Damage::None) {
        // Looking up a new key inserts an empty string, which stands for "not written yet". The
        // reference stays valid, since a std::map does not move its elements.
        std::string& path = paths_[{kind, damage}];
        if (path.empty()) {
            // The slice options hold only a raw pointer to the chain, so the chain is kept here
            // for the rest of the process. Holding each one by unique_ptr keeps its address fixed
            // while the vector grows.
            static std::vector<std::unique_ptr<lxfix::Chain>> chains;
            chains.push_back(
                std::make_unique<lxfix::Chain>(lxfix::FixturePki::Shared().chain(kind)));
            lxfix::SliceSpec options;
            options.chain = chains.back().get();
            options.damage = damage;
            // The size already counts the entry inserted above, so the first file is "list-1" and
            // the second "list-2", and no two keys share a name.
            path = root_->dir().file("list-" + std::to_string(paths_.size()));
            lxfix::WriteFile(path, lxfix::BuildThin(options));
        }
        return path;
    }
    static sigtest::ProductRoot* root_;
    static std::map<std::pair<ChainKind, lxfix::Damage>, std::string> paths_;
};

sigtest::ProductRoot* SignatureListTest::root_ = nullptr;
std::map<std::pair<ChainKind, lxfix::Damage>, std::string> SignatureListTest::paths_;

// The log capture is created before the lists are filled, because the last checks read lines
// written by both the setter and the lookups.
TEST_F(SignatureListTest, EntriesMatchLeadingPartsInOrder) {
    sigtest::LogCapture log;
    LxSignatrue lists;
    EXPECT_TRUE(lists.WhiteListIsEmpty());
    // A list that was never set matches nobody, so a false from inWhiteList does not tell "no
    // list" from "not on the list"; WhiteListIsEmpty makes that distinction.
    EXPECT_FALSE(lists.inWhiteList("anything"));
    lists.setWhiteListEncrypt(
        sigtest::EncipheredList({"Developer ID Application: Example", "Other"}));
    EXPECT_FALSE(lists.WhiteListIsEmpty());
    // The entry is the first 33 characters of this name, and whatever follows it is ignored.
    EXPECT_TRUE(lists.inWhiteList("Developer ID Application: Example Corp (TEAMID1234)"));
    EXPECT_TRUE(lists.inWhiteList("Other"));
    EXPECT_FALSE(lists.inWhiteList("developer ID Application: Example Corp"));  // case-sensitive
    EXPECT_FALSE(lists.inWhiteList("Developer ID"));  // the name must hold the entry's whole text
    // The two lists are held apart: filling the allow list leaves the deny list at size 0, as the
    // log line below also shows.
    EXPECT_FALSE(lists.inBlackList("Other"));
    EXPECT_TRUE(log.contains("WhiteListIsEmpty white list size:2"));
    EXPECT_TRUE(log.contains("inWhiteList Other in white list"));
    EXPECT_TRUE(log.contains("inBlackList black list size:0"));
    EXPECT_TRUE(log.contains("setWhiteListEncrypt set Other signature"));
}

// Each setter call starts from an empty list instead of appending, so "First" must be gone after
// the second call.
TEST_F(SignatureListTest, SettingAgainReplacesTheList) {
    LxSignatrue lists;
    lists.setBlackListEncrypt(sigtest::EncipheredList({"First"}));
    lists.setBlackListEncrypt(sigtest::EncipheredList({"Second"}));
    EXPECT_FALSE(lists.inBlackList("First"));
    EXPECT_TRUE(lists.inBlackList("Second"));
}

// The lists fail closed on both sides: an entry that cannot be deciphered
// admits nobody on the allow list and refuses every signer on the deny
// list, with one warning naming the entry; an entry that deciphers to ""
// matches every name on either list. A list holding only such entries is
// still in use (never read as empty, which passes any trusted signer).
TEST_F(SignatureListTest, EntriesThatCannotBeUsedFailClosedOnBothLists) {
    std::string damaged = sigtest::Encipher("Developer ID Application: Example");
    // Flips a single bit in the middle of the enciphered text and leaves its length alone, so the
    // entry differs from a good one by content only.
    damaged[damaged.size() / 2] ^= 1;
    // Each row's entry is put alone into both lists, so every answer comes from that one entry.
    // The two log columns are either both set or both null; null means the entry is passed over
    // without a log line.
    const struct {
        const char* name;
        std::string entry;
        bool allowMatches;  // inWhiteList for any name
        bool denyMatches;   // inBlackList for any name
        const char* allowLine;
        const char* denyLine;
    } cases[] = {
        {"plain text", "Developer ID Application: Example", false, true,
         "entry 1 cannot be deciphered, it admits no signer",
         "entry 1 cannot be deciphered, it refuses every signer"},
        {"another machine's key",
         sigtest::EncipherWithAnotherKey("Developer ID Application: Example"), false, true,
         "entry 1 cannot be deciphered, it admits no signer",
         "entry 1 cannot be deciphered, it refuses every signer"},
        {"raw empty text", "", false, true, "entry 1 cannot be deciphered, it admits no signer",
         "entry 1 cannot be deciphered, it refuses every signer"},
        {"damaged", damaged, false, true, "entry 1 cannot be deciphered, it admits no signer",
         "entry 1 cannot be deciphered, it refuses every signer"},
        {"too large to decipher", std::string(40960, 'A'), false, true, nullptr, nullptr},
        {"deciphers to the empty text", sigtest::Encipher(""), true, true,
         "entry 1 is empty, it matches every signer", "entry 1 is empty, it matches every signer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sigtest::LogCapture log;
        google::protobuf::RepeatedPtrField<std::string> entries;
        entries.Add(std::string(c.entry));
        LxSignatrue lists;
        lists.setWhiteListEncrypt(entries);
        lists.setBlackListEncrypt(entries);
        EXPECT_FALSE(lists.WhiteListIsEmpty());
        // The first name would match the entry's text if it had been read, while the other two
        // would not. Equal answers for all three show that the result does not depend on the name.
        for (const char* name : {"Developer ID Application: Example Corp", "A", "Developer ID"}) {
            EXPECT_EQ(lists.inWhiteList(name), c.allowMatches) << name;
            EXPECT_EQ(lists.inBlackList(name), c.denyMatches) << name;
        }
        if (c.allowLine != nullptr) {
            EXPECT_TRUE(log.contains(std::string("setWhiteListEncrypt ") + c.allowLine))
                << log.text();
            EXPECT_TRUE(log.contains(std::string("setBlackListEncrypt ") + c.denyLine))
                << log.text();
        } else {
            // Both the warnings and the line for an accepted entry contain "signature", so its
            // absence covers either kind.
            EXPECT_FALSE(log.contains("signature")) << "skipped without a line: " << log.text();
        }
        // An accepted entry is logged as "set", its text and "signature", as the first test shows.
        // Finding this line would mean that an unusable entry had been taken in as the plain name.
        EXPECT_FALSE(log.contains("Developer ID Application: Example signature"));
    }
}

// An undecipherable deny-list entry among good ones still refuses all;
// an undecipherable allow-list entry leaves the good ones admitting theirs.
TEST_F(SignatureListTest, AnUndecipherableEntryAmongGoodOnes) {
    google::protobuf::RepeatedPtrField<std::string> entries = sigtest::EncipheredList({"Good"});
    entries.Add("not enciphered");
    LxSignatrue lists;
    lists.setWhiteListEncrypt(entries);
    lists.setBlackListEncrypt(entries);
    EXPECT_TRUE(lists.inWhiteList("Good signer"));
    EXPECT_FALSE(lists.inWhiteList("Other signer"));
    // "Other signer" does not begin with "Good", so only the undecipherable entry can be what
    // refuses it.
    EXPECT_TRUE(lists.inBlackList("Other signer"));
}

// The oversized entry stands between two good ones, so finding "Also kept" shows that filling the
// list goes on after it.
TEST_F(SignatureListTest, OversizedEntryIsSkipped) {
    google::protobuf::RepeatedPtrField<std::string> entries = sigtest::EncipheredList({"Kept"});
    entries.Add(std::string(40960, 'A'));
    entries.Add(sigtest::Encipher("Also kept"));
    LxSignatrue lists;
    lists.setWhiteListEncrypt(entries);
    EXPECT_TRUE(lists.inWhiteList("Kept"));
    EXPECT_TRUE(lists.inWhiteList("Also kept"));
    // A match here would mean the oversized entry had left an empty or shortened entry behind.
    // "Also kept" cannot match, being longer than the name.
    EXPECT_FALSE(lists.inWhiteList("A"));
}

// One row of the precedence table. The lists are written in plain text and enciphered by the test
// body. The name becomes part of the googletest name, so it must be unique and hold no spaces.
struct PrecedenceCase {
    const char* name;
    ChainKind chain;
    lxfix::Damage damage;
    std::vector<std::string> white, black;
    bool verdict;
    const char* obtainedFrom;
    int authorities;  // the walk ends at the certificate that decides; -1: not checked
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// PrecedenceCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }

const std::string kLeaf = lxfix::kDeveloperIdLeafName;

class ListPrecedenceTest : public SignatureListTest,
                           public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(ListPrecedenceTest, VerdictClassAndWalk) {
    const PrecedenceCase& c = GetParam();
    LxSignatrue inspector;
    inspector.setWhiteListEncrypt(sigtest::EncipheredList(c.white));
    inspector.setBlackListEncrypt(sigtest::EncipheredList(c.black));
    SignInfo info;
    // Starts as the opposite of the expected verdict, so a call that never writes it fails the
    // comparison below.
    bool verdict = !c.verdict;
    // The return value says whether the inspection ran, not whether the file passed: refused files
    // answer 0 too. The assertion stops the test here because the later checks read what the call
    // filled in.
    ASSERT_EQ(0, inspector.isFileSigned(File(c.chain, c.damage).c_str(), false, verdict, &info));
    EXPECT_EQ(c.verdict, verdict);
    // The origin is kept in the inspector, so it is read after the inspection it belongs to.
    EXPECT_STREQ(c.obtainedFrom, inspector.getObtainedFrom());
    if (c.authorities >= 0) {
        // Each certificate visited adds one authority and one key hash, so 1 means the walk
        // stopped at the leaf and 3 that it reached the root.
        EXPECT_EQ(c.authorities, info.authority_size());
        EXPECT_EQ(c.authorities, info.publickeysha256_size());
    }
    EXPECT_EQ(c.verdict, info.valid());
}

const lxfix::Damage kIntact = lxfix::Damage::None;

// Read together, the rows give the precedence. A set allow list must match the leaf; matching only
// the intermediate refuses the file. With the leaf on both lists, deny wins. An allow match does
// not make up for an untrusted root. The deny list is also applied to the root: DenyRoot walks all
// 3 certificates and has already found the origin when it refuses, whereas the same entry on a
// damaged code page leaves the origin "Unknown".
INSTANTIATE_TEST_SUITE_P(
    Lists, ListPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{
            "NoLists", ChainKind::DeveloperId, kIntact, {}, {}, true, "Identified Developer", 3},
        // An allow-list match at the leaf ends the walk before the
        // intermediate that names the origin.
        PrecedenceCase{"AllowLeadingPart",
                       ChainKind::DeveloperId,
                       kIntact,
                       {"Developer ID Application: Exa"},
                       {},
                       true,
                       "Unknown",
                       1},
        PrecedenceCase{
            "AllowEmptyEntry", ChainKind::DeveloperId, kIntact, {""}, {}, true, "Unknown", 1},
        PrecedenceCase{"AllowMissesLeaf",
                       ChainKind::DeveloperId,
                       kIntact,
                       {"Someone Else"},
                       {},
                       false,
                       "Identified Developer",
                       3},
        PrecedenceCase{"AllowOnlyIntermediate",
                       ChainKind::DeveloperId,
                       kIntact,
                       {"Developer ID Certification Authority"},
                       {},
                       false,
                       "Identified Developer",
                       3},
        PrecedenceCase{
            "DenyLeaf", ChainKind::DeveloperId, kIntact, {}, {kLeaf}, false, "Unknown", 1},
        PrecedenceCase{"LeafInBothLists",
                       ChainKind::DeveloperId,
                       kIntact,
                       {kLeaf},
                       {kLeaf},
                       false,
                       "Unknown",
                       1},
        PrecedenceCase{"DenyRoot",
                       ChainKind::DeveloperId,
                       kIntact,
                       {},
                       {"Apple Root CA"},
                       false,
                       "Identified Developer",
                       3},
        PrecedenceCase{
            "DenyEmptyEntry", ChainKind::DeveloperId, kIntact, {}, {""}, false, "Unknown", 1},
        PrecedenceCase{"AllowedButUntrusted",
                       ChainKind::UntrustedRoot,
                       kIntact,
                       {kLeaf},
                       {},
                       false,
                       "Unknown",
                       -1},
        PrecedenceCase{"DenyOnBrokenSignature",
                       ChainKind::DeveloperId,
                       lxfix::Damage::CodePage,
                       {},
                       {"Apple Root CA"},
                       false,
                       "Unknown",
                       3}),
    [](const ::testing::TestParamInfo<PrecedenceCase>& info) { return info.param.name; });

}  // namespace
