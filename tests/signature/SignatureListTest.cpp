// Allow and deny lists: filling them from enciphered entries, matching, and
// their precedence during an inspection.
#include <gtest/gtest.h>

#include "LxSignatrue.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxSignatrue;
using lum::obrix::SignInfo;
using lxfix::ChainKind;

class SignatureListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root_ = new sigtest::ProductRoot(); }
    // ListPrecedenceTest inherits these statics and runs this set-up and tear-down again as a
    // suite of its own. The cached paths must therefore go with the root they lie under: a kept
    // path would make File() skip the build and name a file under the earlier root.
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
        paths_.clear();
    }
    // One fixture file per chain kind and damage, made on first use.
    static const std::string& File(ChainKind kind, lxfix::Damage damage = lxfix::Damage::None) {
        // Looking up a new key inserts an empty path, so empty means not built yet. The reference
        // stays good while the map grows, because std::map never moves its elements.
        std::string& path = paths_[{kind, damage}];
        if (path.empty()) {
            // SliceSpec holds a plain pointer to the chain, so each copy is kept here. The
            // unique_ptr keeps its address fixed when the vector reallocates.
            static std::vector<std::unique_ptr<lxfix::Chain>> chains;
            chains.push_back(std::make_unique<lxfix::Chain>(lxfix::FixturePki::Shared().chain(kind)));
            lxfix::SliceSpec options;
            options.chain = chains.back().get();
            options.damage = damage;
            // The entry inserted above is already counted, so the first file is list-1, the second
            // list-2, and no two entries of the map share a name.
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

TEST_F(SignatureListTest, EntriesMatchLeadingPartsInOrder) {
    // Declared before the lists, so the log is redirected before their first call and put back
    // only after they are gone.
    sigtest::LogCapture log;
    LxSignatrue lists;
    EXPECT_TRUE(lists.WhiteListIsEmpty());
    // An empty allow list matches no name, yet it does not refuse signers: the NoLists case below
    // passes with both lists empty.
    EXPECT_FALSE(lists.inWhiteList("anything"));
    lists.setWhiteListEncrypt(sigtest::EncipheredList({"Developer ID Application: Example", "Other"}));
    EXPECT_FALSE(lists.WhiteListIsEmpty());
    EXPECT_TRUE(lists.inWhiteList("Developer ID Application: Example Corp (TEAMID1234)"));
    EXPECT_TRUE(lists.inWhiteList("Other"));
    EXPECT_FALSE(lists.inWhiteList("developer ID Application: Example Corp"));  // case-sensitive
    EXPECT_FALSE(lists.inWhiteList("Developer ID"));  // the name must hold the entry's whole text
    EXPECT_FALSE(lists.inBlackList("Other"));
    // The size comes from the second WhiteListIsEmpty call, made after the two entries were set.
    EXPECT_TRUE(log.contains("WhiteListIsEmpty white list size:2"));
    EXPECT_TRUE(log.contains("inWhiteList Other in white list"));
    EXPECT_TRUE(log.contains("inBlackList black list size:0"));
    EXPECT_TRUE(log.contains("setWhiteListEncrypt set Other signature"));
}

TEST_F(SignatureListTest, SettingAgainReplacesTheList) {
    LxSignatrue lists;
    lists.setBlackListEncrypt(sigtest::EncipheredList({"First"}));
    lists.setBlackListEncrypt(sigtest::EncipheredList({"Second"}));
    EXPECT_FALSE(lists.inBlackList("First"));
    EXPECT_TRUE(lists.inBlackList("Second"));
}

// Entries that do not decipher, or decipher to "", match no name in either
// list, each with one warning; the list still counts as in use.
TEST_F(SignatureListTest, UnusableEntriesMatchNothingButKeepTheListInUse) {
    // The warnings number the entries from 1, so the order of the Add calls below fixes the
    // numbers expected further down.
    sigtest::LogCapture log;
    google::protobuf::RepeatedPtrField<std::string> entries;
    entries.Add("Developer ID Application: Example");  // plain text
    entries.Add(sigtest::EncipherWithAnotherKey("Developer ID Application: Example"));
    entries.Add("");
    entries.Add(sigtest::Encipher(""));
    std::string damaged = sigtest::Encipher("Developer ID Application: Example");
    // Flips one bit in the middle, which keeps the length: the entry differs from a good one in a
    // single character.
    damaged[damaged.size() / 2] ^= 1;
    entries.Add(std::move(damaged));
    LxSignatrue lists;
    lists.setWhiteListEncrypt(entries);
    lists.setBlackListEncrypt(entries);
    EXPECT_FALSE(lists.WhiteListIsEmpty());
    // An entry kept as "" would be a leading part of every name, these three included, so one
    // wrongly stored empty entry shows up here.
    for (const char* name : {"Developer ID Application: Example Corp", "", "A"}) {
        EXPECT_FALSE(lists.inWhiteList(name)) << name;
        EXPECT_FALSE(lists.inBlackList(name)) << name;
    }
    for (const char* fn : {"setWhiteListEncrypt", "setBlackListEncrypt"}) {
        // These are the plain text, the other key, the bare empty string and the flipped bit.
        // Entry 4 deciphers well but to nothing, which has a warning of its own.
        for (int i : {1, 2, 3, 5})
            EXPECT_TRUE(log.contains(std::string(fn) + " entry " + std::to_string(i) +
                                     " cannot be deciphered, it matches no signer"))
                << fn << " " << i << log.text();
        EXPECT_TRUE(log.contains(std::string(fn) + " entry 4 is empty, it matches no signer"));
    }
    // A stored entry is logged as "set <entry> signature". The absence of that text shows that the
    // unusable copies of this name were not stored.
    EXPECT_FALSE(log.contains("Developer ID Application: Example signature"));
}

TEST_F(SignatureListTest, OversizedEntryIsSkipped) {
    google::protobuf::RepeatedPtrField<std::string> entries = sigtest::EncipheredList({"Kept"});
    // Sits between two good entries, so the test also shows that skipping it does not end the loop
    // over the rest. Its length equals the buffers Encipher works with.
    entries.Add(std::string(40960, 'A'));
    entries.Add(sigtest::Encipher("Also kept"));
    LxSignatrue lists;
    lists.setWhiteListEncrypt(entries);
    EXPECT_TRUE(lists.inWhiteList("Kept"));
    EXPECT_TRUE(lists.inWhiteList("Also kept"));
    EXPECT_FALSE(lists.inWhiteList("A"));
}

// A list of nothing but entries too large to decipher is still a list in
// use: it must not read as empty, which would pass any trusted signer.
TEST_F(SignatureListTest, ListOfOversizedEntriesOnlyStaysInUseAndMatchesNothing) {
    sigtest::LogCapture log;
    google::protobuf::RepeatedPtrField<std::string> entries;
    entries.Add(std::string(40960, 'A'));
    entries.Add(std::string(50000, 'B'));
    LxSignatrue lists;
    lists.setWhiteListEncrypt(entries);
    lists.setBlackListEncrypt(entries);
    EXPECT_FALSE(lists.WhiteListIsEmpty());
    for (const char* name : {"A", "Developer ID Application: Example Corp", ""}) {
        EXPECT_FALSE(lists.inWhiteList(name)) << name;
        EXPECT_FALSE(lists.inBlackList(name)) << name;
    }
    // The line for a stored entry ends in this word, so its absence covers both setters at once.
    EXPECT_FALSE(log.contains("signature")) << "skipped without a line: " << log.text();
}

// One inspection and its expected result. The table below fills the fields by position, so a new
// field must be added to each row in the same place.
struct PrecedenceCase {
    const char* name;
    ChainKind chain;
    lxfix::Damage damage;
    // Plain text, enciphered by the test body. {} leaves a list empty, while {""} makes a list in
    // use that matches nothing: as an allow list it refuses the signer, as a deny list it lets it
    // pass.
    std::vector<std::string> white, black;
    bool verdict;
    const char* obtainedFrom;
    int authorities;  // the walk ends at the certificate that decides; -1: not checked
};

// GoogleTest finds this overload by the argument's type and prints the case name in failures;
// without it the struct would appear as raw bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }

const std::string kLeaf = lxfix::kDeveloperIdLeafName;

class ListPrecedenceTest : public SignatureListTest, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(ListPrecedenceTest, VerdictClassAndWalk) {
    const PrecedenceCase& c = GetParam();
    LxSignatrue inspector;
    inspector.setWhiteListEncrypt(sigtest::EncipheredList(c.white));
    inspector.setBlackListEncrypt(sigtest::EncipheredList(c.black));
    SignInfo info;
    // Starts as the opposite of the expected value, so a call that never writes the verdict fails
    // the comparison.
    bool verdict = !c.verdict;
    // A refused file still returns 0: the return value tells whether the inspection ran, the
    // verdict what it found. The later checks mean nothing without it, hence ASSERT.
    ASSERT_EQ(0, inspector.isFileSigned(File(c.chain, c.damage).c_str(), false, verdict, &info));
    EXPECT_EQ(c.verdict, verdict);
    EXPECT_STREQ(c.obtainedFrom, inspector.getObtainedFrom());
    if (c.authorities >= 0) {
        // Each certificate walked adds one name and one key hash, so the two counts must agree: 3
        // for leaf, intermediate and root, 1 when the walk stops at the leaf.
        EXPECT_EQ(c.authorities, info.authority_size());
        EXPECT_EQ(c.authorities, info.publickeysha256_size());
    }
    EXPECT_EQ(c.verdict, info.valid());
}

const lxfix::Damage kIntact = lxfix::Damage::None;

// The allow list is held against the leaf alone: naming the intermediate refuses the file after a
// full walk of 3. The deny list is held against further certificates too, and it wins when the
// leaf is in both. Where the walk stops also decides the origin: DenyLeaf ends at 1 with
// "Unknown", while DenyRoot has passed the intermediate by then and reports "Identified Developer"
// with 3.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"NoLists", ChainKind::DeveloperId, kIntact, {}, {}, true, "Identified Developer", 3},
        // An allow-list match at the leaf ends the walk before the
        // intermediate that names the origin.
        PrecedenceCase{"AllowLeadingPart", ChainKind::DeveloperId, kIntact, {"Developer ID Application: Exa"}, {},
                       true, "Unknown", 1},
        PrecedenceCase{"AllowEmptyEntry", ChainKind::DeveloperId, kIntact, {""}, {}, false,
                       "Identified Developer", 3},
        PrecedenceCase{"AllowMissesLeaf", ChainKind::DeveloperId, kIntact, {"Someone Else"}, {}, false,
                       "Identified Developer", 3},
        PrecedenceCase{"AllowOnlyIntermediate", ChainKind::DeveloperId, kIntact,
                       {"Developer ID Certification Authority"}, {}, false, "Identified Developer", 3},
        PrecedenceCase{"DenyLeaf", ChainKind::DeveloperId, kIntact, {}, {kLeaf}, false, "Unknown", 1},
        PrecedenceCase{"LeafInBothLists", ChainKind::DeveloperId, kIntact, {kLeaf}, {kLeaf}, false, "Unknown", 1},
        PrecedenceCase{"DenyRoot", ChainKind::DeveloperId, kIntact, {}, {"Apple Root CA"}, false,
                       "Identified Developer", 3},
        PrecedenceCase{"DenyEmptyEntry", ChainKind::DeveloperId, kIntact, {}, {""}, true,
                       "Identified Developer", 3},
        PrecedenceCase{"AllowedButUntrusted", ChainKind::UntrustedRoot, kIntact, {kLeaf}, {}, false, "Unknown", -1},
        PrecedenceCase{"DenyOnBrokenSignature", ChainKind::DeveloperId, lxfix::Damage::CodePage, {},
                       {"Apple Root CA"}, false, "Unknown", 3}),
    [](const ::testing::TestParamInfo<PrecedenceCase>& info) { return info.param.name; });

}  // namespace
