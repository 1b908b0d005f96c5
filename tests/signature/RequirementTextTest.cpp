// Compiled code requirements written back as text: each operation, the
// parentheses that "and", "or" and "!" need, quoting, and malformed blobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RequirementText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the compiled form: big-endian words and length-prefixed,
// zero-padded byte strings.
struct Compiled {
    Bytes bytes;
    Compiled& op(uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        return *this;
    }
    Compiled& data(const std::string& text) { return data(Bytes(text.begin(), text.end())); }
    Compiled& data(const Bytes& value) {
        op(static_cast<uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return *this;
    }
};

// The requirement blob around an expression.
Bytes Requirement(const Compiled& expression) {
    Compiled blob;
    blob.op(0xfade0c00).op(static_cast<uint32_t>(12 + expression.bytes.size())).op(1);
    blob.bytes.insert(blob.bytes.end(), expression.bytes.begin(), expression.bytes.end());
    return blob.bytes;
}

enum Op : uint32_t {
    kFalse = 0,
    kTrue,
    kIdent,
    kAppleAnchor,
    kAnchorHash,
    kInfoKeyValue,
    kAnd,
    kOr,
    kCdHash,
    kNot,
    kInfoKeyField,
    kCertField,
    kTrustedCert,
    kTrustedCerts,
    kCertGeneric,
    kAppleGenericAnchor,
    kEntitlementField,
    kCertPolicy,
    kNamedAnchor,
    kNamedCode,
    kPlatform,
    kNotarized
};

// 1.2.840.113635.100.6.2.6 in DER content octets.
const Bytes kDevIdCaOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x06, 0x02, 0x06};

struct Case {
    const char* name;
    Compiled expression;
    const char* text;
};

TEST(RequirementText, EveryOperationReadsBackInTheRequirementLanguage) {
    const Case cases[] = {
        {"identifier with dots is quoted", Compiled().op(kIdent).data("com.example.tool"),
         "identifier \"com.example.tool\""},
        {"plain identifier stands bare", Compiled().op(kIdent).data("copilot"),
         "identifier copilot"},
        {"quotes inside are escaped", Compiled().op(kIdent).data("a\"b"), "identifier \"a\\\"b\""},
        {"binary data in hex", Compiled().op(kIdent).data(Bytes{0x01, 0xff}), "identifier 0x01ff"},
        {"constants", Compiled().op(kAnd).op(kTrue).op(kFalse), "always and never"},
        {"anchors",
         Compiled().op(kOr).op(kAppleAnchor).op(kOr).op(kAppleGenericAnchor).op(kTrustedCerts),
         "anchor apple or anchor apple generic or anchor trusted"},
        {"certificate field",
         Compiled().op(kCertField).op(0).data("subject.OU").op(1).data("TEAMID1234"),
         "certificate leaf[subject.OU] = TEAMID1234"},
        {"certificate generic, exists", Compiled().op(kCertGeneric).op(1).data(kDevIdCaOid).op(0),
         "certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */"},
        {"anchor hash and root", Compiled().op(kAnchorHash).op(0xffffffff).data(Bytes{0xab, 0xcd}),
         "certificate root = H\"abcd\""},
        {"trusted certificate", Compiled().op(kTrustedCert).op(2), "certificate 2 trusted"},
        {"cdhash", Compiled().op(kCdHash).data(Bytes{0x01, 0x02, 0x03}), "cdhash H\"010203\""},
        {"info key, begins with",
         Compiled().op(kInfoKeyField).data("CFBundleVersion").op(3).data("1"),
         "info[CFBundleVersion] = 1*"},
        {"entitlement, contains",
         Compiled().op(kEntitlementField).data("com.apple.x").op(2).data("y"),
         "entitlement[com.apple.x] ~ y"},
        {"ends with, ordering",
         Compiled()
             .op(kAnd)
             .op(kInfoKeyField)
             .data("a")
             .op(4)
             .data("z")
             .op(kInfoKeyField)
             .data("n")
             .op(8)
             .data("5"),
         "info[a] = *z and info[n] >= 5"},
        {"policy", Compiled().op(kCertPolicy).op(0).data(kDevIdCaOid).op(14),
         "certificate leaf[policy.1.2.840.113635.100.6.2.6] /* absent */"},
        {"named anchor, named code, platform, notarized",
         Compiled()
             .op(kAnd)
             .op(kAnd)
             .op(kNamedAnchor)
             .data("local")
             .op(kNamedCode)
             .data("Lib")
             .op(kAnd)
             .op(kPlatform)
             .op(1)
             .op(kNotarized),
         "anchor local and (Lib) and platform = 1 and notarized"},
        {"or inside and needs parentheses",
         Compiled().op(kAnd).op(kIdent).data("x").op(kOr).op(kAppleAnchor).op(kTrustedCerts),
         "identifier x and (anchor apple or anchor trusted)"},
        {"and inside or needs none",
         Compiled().op(kOr).op(kAnd).op(kIdent).data("x").op(kAppleAnchor).op(kTrustedCerts),
         "identifier x and anchor apple or anchor trusted"},
        {"not binds tightest", Compiled().op(kNot).op(kOr).op(kTrue).op(kFalse),
         "! (always or never)"},
        {"flag bits of an operation are ignored", Compiled().op(0x80000000 | kAppleAnchor),
         "anchor apple"},
    };
    for (const Case& c : cases) {
        const Bytes blob = Requirement(c.expression);
        std::string text, error;
        EXPECT_TRUE(lxcodesign::RequirementToText(blob.data(), blob.size(), text, error))
            << c.name << ": " << error;
        EXPECT_EQ(c.text, text) << c.name;
    }
}

TEST(RequirementText, MalformedBlobsAreRefusedWithAReason) {
    const Bytes good = Requirement(Compiled().op(kIdent).data("x"));
    struct Bad {
        const char* name;
        Bytes blob;
    };
    Bytes wrongMagic = good;
    wrongMagic[3] = 0x01;
    Bytes wrongLength = good;
    wrongLength[7] += 4;
    Bytes trailing = Requirement(Compiled().op(kTrue).op(kTrue));
    const Bad cases[] = {
        {"wrong magic", wrongMagic},
        {"length not the blob's", wrongLength},
        {"unknown operation", Requirement(Compiled().op(999))},
        {"string longer than the blob", Requirement(Compiled().op(kIdent).op(4096))},
        {"cut short in an and", Requirement(Compiled().op(kAnd).op(kTrue))},
        {"bytes after the expression", trailing},
        {"nested too deeply",
         [] {
             Compiled deep;
             for (int i = 0; i < 100; ++i) deep.op(kNot);
             return Requirement(deep.op(kTrue));
         }()},
    };
    for (const Bad& c : cases) {
        std::string text, error;
        EXPECT_FALSE(lxcodesign::RequirementToText(c.blob.data(), c.blob.size(), text, error))
            << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(RequirementText, SetListsEachRequirementByType) {
    const Bytes designated = Requirement(Compiled().op(kIdent).data("x"));
    const Bytes library = Requirement(Compiled().op(kAppleAnchor));
    Compiled set;
    const uint32_t header = 12 + 3 * 8;
    set.op(0xfade0c01)
        .op(static_cast<uint32_t>(header + designated.size() + library.size() + 4))
        .op(3);
    set.op(3).op(header).op(4).op(static_cast<uint32_t>(header + designated.size()));
    set.op(9).op(0xffff0000);  // outside the set
    set.bytes.insert(set.bytes.end(), designated.begin(), designated.end());
    set.bytes.insert(set.bytes.end(), library.begin(), library.end());
    set.op(0);
    std::vector<lxcodesign::RequirementEntry> entries;
    std::string error;
    ASSERT_TRUE(
        lxcodesign::RequirementSetToText(set.bytes.data(), set.bytes.size(), entries, error))
        << error;
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("designated", entries[0].type);
    EXPECT_EQ("identifier x", entries[0].text);
    EXPECT_EQ("library", entries[1].type);
    EXPECT_EQ("anchor apple", entries[1].text);
    EXPECT_EQ("9", entries[2].type);
    EXPECT_FALSE(entries[2].error.empty());

    Bytes notASet = set.bytes;
    notASet[3] = 0x00;
    EXPECT_FALSE(lxcodesign::RequirementSetToText(notASet.data(), notASet.size(), entries, error));
}

}  // namespace
