// Property-list input is hostile: limits, malformed inputs and a mutation
// loop that must never crash or leak.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

// Feeds the property-list parser input that is too deep, too large, self-referencing, malformed or
// randomly damaged, and checks that it answers with an error or a usable list. The first helpers
// assemble binary lists by hand, so that offsets, references and counts can be wrong in ways a
// real writer would not produce. expectRefused then demands both no list and a non-empty error.
// The mutation test instead starts from valid serialized lists and accepts either outcome,
// provided it is consistent.
std::string bigEndian(uint64_t value, size_t size) {
    std::string out;
    // Testing before decrementing lets an unsigned index stop after 0. Only the low `size` bytes
    // are kept, highest first: 443 in 4 bytes becomes 00 00 01 BB.
    for (size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A binary list from raw objects; object i starts at offsets[i].
std::string binaryPlist(const std::string& objects, const std::vector<uint64_t>& offsets,
                        size_t refSize, uint64_t top = 0) {
    std::string out = "bplist00" + objects;
    // The table follows the objects, and its position counts from the start of the file, including
    // the 8-byte header. For the same reason a first object has offset 8.
    uint64_t table = out.size();
    for (uint64_t offset : offsets) out += bigEndian(offset, 4);
    // Starts the 32-byte trailer: six filler bytes, the offset width, the reference width, then
    // object count, top object and table position at 8 bytes each. The width of 4 must match the
    // offsets written above.
    out += std::string(6, '\0');
    out += static_cast<char>(4);
    out += static_cast<char>(refSize);
    out += bigEndian(offsets.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return out;
}

// Object i is a one-element array holding object i + 1; the last is empty.
std::string nestedBinaryArrays(size_t levels) {
    std::string objects;
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < levels; ++i) {
        offsets.push_back(8 + objects.size());
        if (i + 1 < levels) {
            // Marker A1 is an array of one, followed by a 4-byte reference, so objects take 5
            // bytes and begin at 8, 13, 18 and so on. Two-byte references could not number 200000
            // objects.
            objects += '\xA1' + bigEndian(i + 1, 4);
        } else {
            objects += '\xA0';
        }
    }
    return binaryPlist(objects, offsets, 4);
}

// Opens and closes the same number of arrays, so the document is well-formed and depth is the one
// thing that can get it refused.
std::string nestedXmlArrays(size_t levels) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    for (size_t i = 0; i < levels; ++i) xml += "<array>";
    for (size_t i = 0; i < levels; ++i) xml += "</array>";
    return xml + "\n</plist>\n";
}

// Requiring an error text as well catches a parser that gives up without saying why. `what` names
// the case in the failure output.
void expectRefused(const std::string& bytes, const char* what) {
    ParseResult parsed = parsePlist(bytes);
    EXPECT_FALSE(parsed.plist) << what;
    EXPECT_FALSE(parsed.error.empty()) << what;
}

TEST(HostilePlist, DeepNestingFailsCleanly) {
    // Deep enough that a parser recursing once per level without a limit would likely run out of
    // stack.
    expectRefused(nestedXmlArrays(200000), "200000 nested XML arrays");
    expectRefused(nestedBinaryArrays(200000), "200000 nested binary arrays");
    // The boundary is tested from both sides: 129 levels must fail with the depth message, and 128
    // must still parse. The innermost empty array counts as a level.
    ParseResult tooDeep = parsePlist(nestedBinaryArrays(129));
    EXPECT_NE(tooDeep.error.find("nested too deeply"), std::string::npos) << tooDeep.error;
    // Within the limit both formats read.
    EXPECT_TRUE(parsePlist(nestedXmlArrays(128)).plist);
    EXPECT_TRUE(parsePlist(nestedBinaryArrays(128)).plist);
}

TEST(HostilePlist, OversizedInputIsRefusedBeforeParsing) {
    // The text alone is 16 MiB and the tags add 32 bytes. The XML is otherwise valid, so size is
    // the reason for refusal, which the message check confirms.
    std::string huge = "<plist><string>" + std::string(16 * 1024 * 1024, 'a') + "</string></plist>";
    ParseResult parsed = parsePlist(huge);
    EXPECT_FALSE(parsed.plist);
    EXPECT_NE(parsed.error.find("larger than"), std::string::npos) << parsed.error;
}

TEST(HostilePlist, BinaryReferenceCyclesAndExpansionBombsFail) {
    // Object 0 is an array holding itself.
    expectRefused(binaryPlist(std::string("\xA1") + bigEndian(0, 1), {8}, 1), "self reference");
    // Each level holds the next one twice: 2^60 objects when expanded.
    std::string objects;
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < 60; ++i) {
        // Entries are 3 bytes, a marker for two elements and two 1-byte references, so offsets run
        // 8, 11, 14 up to the last object at 188.
        offsets.push_back(8 + objects.size());
        objects += std::string("\xA2") + bigEndian(i + 1, 1) + bigEndian(i + 1, 1);
    }
    offsets.push_back(8 + objects.size());
    // Object 60 is a plain true, which ends the chain. With no cycle present, detecting cycles is
    // not enough: the parser has to limit how many objects it expands, although the whole input is
    // just 465 bytes.
    objects += "\x09";
    ParseResult bomb = parsePlist(binaryPlist(objects, offsets, 1));
    EXPECT_FALSE(bomb.plist);
    EXPECT_NE(bomb.error.find("too many objects"), std::string::npos) << bomb.error;
}

struct MalformedCase {
    const char* name;
    std::string bytes;
};

TEST(HostilePlist, MalformedInputsAreRefused) {
    // Leaves the plist element open, so each case using it supplies its own closing tag or
    // deliberately omits it.
    const std::string xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    // Marker 10 announces an integer of one byte, here 01. It serves as a valid object, so that
    // the fault lies in the surrounding structure.
    const std::string one = std::string("\x10\x01");  // integer 1
    // Cases are built to break one rule each. The integer limits are just crossed:
    // 18446744073709551616 is 2^64, and -9223372036854775809 is one below the smallest signed
    // 64-bit value. In the non-string key case both references of the dictionary point to object
    // 1, the integer at offset 11. Strings containing a zero byte are given an explicit length,
    // because construction from a literal would stop at it.
    const MalformedCase cases[] = {
        {"empty", ""},
        {"neither format", "hello"},
        {"not well-formed", xmlHead + "<dict>"},
        {"root not plist", "<dict/>"},
        {"two top values", xmlHead + "<true/><false/></plist>"},
        {"no value", xmlHead + "</plist>"},
        {"unknown element", xmlHead + "<float>1</float></plist>"},
        {"integer text", xmlHead + "<integer>12abc</integer></plist>"},
        {"integer empty", xmlHead + "<integer></integer></plist>"},
        {"integer too big", xmlHead + "<integer>18446744073709551616</integer></plist>"},
        {"integer too small", xmlHead + "<integer>-9223372036854775809</integer></plist>"},
        {"real text", xmlHead + "<real>1.5x</real></plist>"},
        {"date text", xmlHead + "<date>yesterday</date></plist>"},
        {"date month 13", xmlHead + "<date>2020-13-01T00:00:00Z</date></plist>"},
        {"bad base64", xmlHead + "<data>!!!!</data></plist>"},
        {"truncated base64", xmlHead + "<data>QUJ</data></plist>"},
        {"true with content", xmlHead + "<true>yes</true></plist>"},
        {"key without value", xmlHead + "<dict><key>a</key></dict></plist>"},
        {"value without key",
         xmlHead + "<dict><string>a</string><string>b</string></dict></plist>"},
        {"nested element in string", xmlHead + "<string>a<b/></string></plist>"},
        {"stray text in array", xmlHead + "<array>text</array></plist>"},
        {"entity declared",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e "
         "\"x\">]><plist><string>&e;</string></plist>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
         "<plist><string>&e;</string></plist>"},
        {"binary too short", "bplist00"},
        {"binary version", binaryPlist(one, {8}, 1).replace(6, 2, "99")},
        {"binary trailing garbage", binaryPlist(one, {8}, 1) + "x"},
        {"binary top out of range", binaryPlist(one, {8}, 1, 5)},
        {"binary offset out of bounds", binaryPlist(one, {4000}, 1)},
        {"binary offset into header", binaryPlist(one, {2}, 1)},
        {"binary reference out of range", binaryPlist(std::string("\xA1\x07"), {8}, 1)},
        {"binary non-string key", binaryPlist(std::string("\xD1\x01\x01") + one, {8, 11}, 1)},
        {"binary string past the end", binaryPlist(std::string("\x5F\x10\xFF") + "ab", {8}, 1)},
        {"binary huge length", binaryPlist(std::string("\x4F\x13") + bigEndian(~0ULL, 8), {8}, 1)},
        {"binary count too long", binaryPlist(std::string("\xAF\x13\xFF"), {8}, 1)},
        {"binary bad integer size",
         binaryPlist(std::string("\x17") + std::string(8, '\0'), {8}, 1)},
        {"binary non-ascii in ascii string", binaryPlist(std::string("\x51\xE9"), {8}, 1)},
        {"binary lone surrogate", binaryPlist(std::string("\x61\xD8\x00", 3), {8}, 1)},
        {"binary null object", binaryPlist(std::string("\x00", 1), {8}, 1)},
        {"binary uid", binaryPlist(std::string("\x80\x01"), {8}, 1)},
        {"binary set", binaryPlist(std::string("\xC0"), {8}, 1)},
    };
    for (const MalformedCase& c : cases) expectRefused(c.bytes, c.name);
}

// Mutates valid lists byte by byte with a fixed seed; every outcome must be
// either a clean failure or a list that can be written again.
void mutateAndParse(const std::string& valid, std::mt19937& random, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = valid;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            size_t at = random() % bytes.size();
            switch (random() % 5) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                break;
            case 2:
                bytes.erase(at, 1 + random() % 8);
                break;
            case 3:
                bytes.insert(at, 1, static_cast<char>(random()));
                break;
            case 4:
                bytes.resize(at);
                break;
            }
        }
        ParseResult parsed = parsePlist(bytes, random() % 3);
        if (parsed.plist) {
            EXPECT_FALSE(serialize(parsed.plist.get(), kCFPropertyListBinaryFormat_v1_0).empty());
        } else {
            EXPECT_FALSE(parsed.error.empty());
        }
    }
}

TEST(HostilePlist, MutatedListsNeverCrash) {
    // Covers dictionaries, an array, strings, an integer, a real, a boolean, data and a date, so
    // mutations reach many parser branches. The accented string brings in non-ASCII text.
    ParseResult seed = parsePlist(
        "<plist "
        "version=\"1.0\"><dict><key>General</key><dict><key>fbe_port</key><integer>443</integer>"
        "<key>fbe_server_host</key><string>feedback.example</string><key>enable_feedback</"
        "key><true/>"
        "<key>load_signature</key><array><string>one</string><string>caf\xC3\xA9</string></array>"
        "<key>blob</key><data>AAECAwQFBgc=</data><key>when</key><date>2020-02-29T12:00:00Z</date>"
        "<key>ratio</key><real>0.25</real></dict></dict></plist>");
    // Stops here if the seed doesn't parse, since both mutation runs serialize it.
    ASSERT_TRUE(seed.plist) << seed.error;
    // A fixed seed makes mt19937 produce the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 random(20261222);
    mutateAndParse(serialize(seed.plist.get(), kCFPropertyListXMLFormat_v1_0), random, 3000);
    // Continues with the generator state left by the XML run, so changing that run's rounds also
    // changes the mutations tried here.
    mutateAndParse(serialize(seed.plist.get(), kCFPropertyListBinaryFormat_v1_0), random, 3000);
}

}  // namespace
