// The parsers on hand-made malformed input: each refuses with a status.
#include "CodeDirectory.h"
#include "MachO.h"
#include "SuperBlob.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace lxsec;
using lxsectest::Bytes;

// Byte buffers are built field by field, most of them with one thing wrong, and handed to the
// parsers, which must answer with the expected status. The two put functions store a 32-bit number
// at an offset and grow a buffer that is too short with zeros; signature blobs and universal
// headers are big-endian, the thin Mach-O files little-endian. buildCd, superBlob and thinMachO
// make well-formed input by default, and each table has a "valid" case, so a refusal in the other
// cases comes from what they changed.
void putBe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void putLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ByteView, RefusesEveryRangeOutsideTheView) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    ByteView view(bytes, sizeof(bytes));
    uint32_t v32;
    uint64_t v64;
    ByteView sub;
    std::string text;
    EXPECT_TRUE(view.be32(4, v32));
    EXPECT_EQ(v32, 0x05060700u);
    // Four bytes at 5 would need index 8, one past the end; be64 at 1 misses by the same single
    // byte.
    EXPECT_FALSE(view.be32(5, v32));
    EXPECT_FALSE(view.be64(1, v64));
    // The sum wraps to 2, which a plain comparison with the size 8 would let through; the next
    // call wraps to 3 through its length.
    EXPECT_FALSE(view.sub(UINT64_MAX - 1, 4, sub));  // offset + length wraps
    EXPECT_FALSE(view.sub(4, UINT64_MAX, sub));
    EXPECT_TRUE(view.cString(5, 16, text));
    EXPECT_EQ(text, "\x06\x07");
    EXPECT_FALSE(view.cString(0, 3, text));  // NUL beyond the limit
    EXPECT_FALSE(view.cString(8, 16, text));
}

// A CodeDirectory of version 0x20400 over `codeLimit` bytes of 4 KiB pages.
struct CdFields {
    uint32_t length = 0;  // 0: the real size
    uint32_t version = 0x20400;
    uint32_t specialSlots = 2;
    uint32_t codeSlots = 2;
    // 5000 bytes take two pages, 4096 and 904, so codeSlots has to be 2.
    uint32_t codeLimit = 5000;
    uint8_t hashSize = 32;
    uint8_t hashType = hashtype::kSha256;
    // An exponent of two: 12 means 4096 bytes, and 0 means that all the code is hashed as one
    // page.
    uint8_t pageSize = 12;
    bool terminateIdentifier = true;
    // Added to the stored offset only; the hashes themselves do not move.
    uint32_t hashOffsetShift = 0;
};

Bytes buildCd(const CdFields& s) {
    const uint32_t identOffset = 88;
    const std::string id = "com.example";
    // The offset is that of code slot 0, and the special slots lie before it. The default fields
    // give 88 + 12 + 2 * 32 = 164, and 228 bytes in all.
    const uint32_t hashOffset =
        identOffset + static_cast<uint32_t>(id.size()) + 1 + s.specialSlots * s.hashSize;
    Bytes cd(hashOffset + s.codeSlots * s.hashSize, 0);
    putBe32(cd, 0, blobmagic::kCodeDirectory);
    putBe32(cd, 8, s.version);
    putBe32(cd, 16, hashOffset + s.hashOffsetShift);
    putBe32(cd, 20, identOffset);
    putBe32(cd, 24, s.specialSlots);
    putBe32(cd, 28, s.codeSlots);
    putBe32(cd, 32, s.codeLimit);
    cd[36] = s.hashSize;
    cd[37] = s.hashType;
    cd[39] = s.pageSize;
    std::copy(id.begin(), id.end(), cd.begin() + identOffset);
    // Cuts the blob right after the last letter, at 88 + 11 = 99 bytes, so the identifier reaches
    // the end without a NUL.
    if (!s.terminateIdentifier) {
        cd.resize(identOffset + id.size());
        std::copy(id.begin(), id.end(), cd.begin() + identOffset);
    }
    // Written last, because the cut above changes the size that this field has to agree with.
    putBe32(cd, 4, s.length != 0 ? s.length : static_cast<uint32_t>(cd.size()));
    return cd;
}

TEST(CodeDirectoryParser, ChecksEveryFieldItReads) {
    struct Case {
        const char* name;
        std::function<void(CdFields&)> change;
        OSStatus expected;
    };
    // A hashOffsetShift of 64 puts the table at 228, the very end of the blob, so no hash fits
    // behind it. With codeSlots at 3 the blob does have room for three hashes, and only the count
    // disagrees with the two pages of the limit.
    const Case cases[] = {
        {"valid", [](CdFields&) {}, errSecSuccess},
        {"single page",
         [](CdFields& s) {
             s.pageSize = 0;
             s.codeSlots = 1;
         },
         errSecSuccess},
        {"sha-384",
         [](CdFields& s) {
             s.hashType = hashtype::kSha384;
             s.hashSize = 48;
         },
         errSecSuccess},
        {"truncated sha-256",
         [](CdFields& s) {
             s.hashType = hashtype::kSha256Truncated;
             s.hashSize = 20;
         },
         errSecSuccess},
        {"version too old", [](CdFields& s) { s.version = 0x20000; }, errSecCSSignatureUnsupported},
        {"version of another major", [](CdFields& s) { s.version = 0x30000; },
         errSecCSSignatureUnsupported},
        {"unknown hash type", [](CdFields& s) { s.hashType = 9; },
         errSecCSUnsupportedDigestAlgorithm},
        {"hash size of another type", [](CdFields& s) { s.hashSize = 20; },
         errSecCSSignatureInvalid},
        {"identifier without NUL", [](CdFields& s) { s.terminateIdentifier = false; },
         errSecCSSignatureInvalid},
        {"length field differs", [](CdFields& s) { s.length = 12; }, errSecCSSignatureInvalid},
        {"hash table past the blob", [](CdFields& s) { s.hashOffsetShift = 64; },
         errSecCSSignatureInvalid},
        {"slot count off the limit", [](CdFields& s) { s.codeSlots = 3; },
         errSecCSSignatureInvalid},
        {"huge slot count",
         [](CdFields& s) {
             // With 4 KiB pages this limit needs 1048576 slots, and the blob has two.
             s.codeLimit = 0xffffffff;
             s.codeSlots = 2;
         },
         errSecCSSignatureInvalid},
        {"page size too large", [](CdFields& s) { s.pageSize = 40; }, errSecCSSignatureInvalid},
    };
    for (const Case& c : cases) {
        CdFields fields;
        c.change(fields);
        Bytes cd = buildCd(fields);
        CodeDirectory parsed;
        EXPECT_EQ(parseCodeDirectory(ByteView(cd.data(), cd.size()), parsed), c.expected) << c.name;
    }
}

TEST(CodeDirectoryParser, SpecialSlotsPrecedeTheCodeSlots) {
    CdFields fields;
    Bytes cd = buildCd(fields);
    const uint32_t hashOffset = 88 + 12 + 2 * 32;
    // Special slot n starts n hashes before the offset and code slot n starts n hashes after it,
    // so the marks land at 132, 100 and 196.
    cd[hashOffset - 32] = 0xaa;  // special slot 1
    cd[hashOffset - 64] = 0xbb;  // special slot 2
    cd[hashOffset + 32] = 0xcc;  // code slot 1
    CodeDirectory parsed;
    ASSERT_EQ(parseCodeDirectory(ByteView(cd.data(), cd.size()), parsed), errSecSuccess);
    EXPECT_EQ(*parsed.specialHash(1), 0xaa);
    EXPECT_EQ(*parsed.specialHash(2), 0xbb);
    EXPECT_EQ(*parsed.codeHash(1), 0xcc);
    EXPECT_EQ(parsed.identifier, "com.example");
}

// Lays out 12 bytes of header, 8 for each entry and one blob of 16, so the blob starts at 20 with
// one entry and at 28 with two. The offsets and blobLength are stored as given, which lets a case
// contradict the layout: length 17 at offset 20 ends at 37 in a superblob of 36 bytes.
Bytes superBlob(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t blobLength) {
    Bytes b;
    putBe32(b, 0, blobmagic::kEmbeddedSignature);
    putBe32(b, 8, static_cast<uint32_t>(entries.size()));
    size_t at = 12;
    for (auto [slotType, offset] : entries) {
        putBe32(b, at, slotType);
        putBe32(b, at + 4, offset);
        at += 8;
    }
    const size_t blobAt = at;
    putBe32(b, blobAt, blobmagic::kRequirements);
    putBe32(b, blobAt + 4, blobLength);
    b.resize(blobAt + 16);
    putBe32(b, 4, static_cast<uint32_t>(b.size()));
    return b;
}

TEST(SuperBlobParser, RefusesBlobsOutsideItself) {
    struct Case {
        const char* name;
        Bytes bytes;
        OSStatus expected;
    };
    Bytes badMagic = superBlob({{2, 20}}, 16);
    badMagic[0] = 0;
    Bytes longer = superBlob({{2, 20}}, 16);
    putBe32(longer, 4, 4096);
    Bytes manyEntries = superBlob({{2, 20}}, 16);
    putBe32(manyEntries, 8, 100000);
    const Case cases[] = {
        {"valid", superBlob({{2, 20}}, 16), errSecSuccess},
        {"bad magic", badMagic, errSecCSSignatureInvalid},
        {"length past the data", longer, errSecCSSignatureInvalid},
        {"too many entries", manyEntries, errSecCSSignatureInvalid},
        {"blob offset outside", superBlob({{2, 4000}}, 16), errSecCSSignatureInvalid},
        {"blob shorter than its header", superBlob({{2, 20}}, 4), errSecCSSignatureInvalid},
        {"blob longer than the superblob", superBlob({{2, 20}}, 17), errSecCSSignatureInvalid},
        {"slot twice", superBlob({{2, 28}, {2, 28}}, 8), errSecCSSignatureInvalid},
    };
    for (const Case& c : cases) {
        SuperBlob parsed;
        EXPECT_EQ(parseSuperBlob(ByteView(c.bytes.data(), c.bytes.size()), parsed), c.expected)
            << c.name;
    }
}

// A 64-bit little-endian Mach-O with the given load commands (cmd, size).
Bytes thinMachO(const std::vector<std::pair<uint32_t, uint32_t>>& commands,
                uint32_t sizeofcmds = 0) {
    Bytes b(32, 0);
    putLe32(b, 0, 0xfeedfacf);
    putLe32(b, 4, 0x01000007);
    putLe32(b, 16, static_cast<uint32_t>(commands.size()));
    size_t at = 32;
    for (auto [cmd, size] : commands) {
        putLe32(b, at, cmd);
        putLe32(b, at + 4, size);
        // The signature's data range, offset 0 and size 16, lies inside the file, so the range
        // itself gives no reason to refuse.
        if (cmd == 0x1d) {
            putLe32(b, at + 8, 0);
            putLe32(b, at + 12, 16);
        }
        // The two fields take 8 bytes even when the size says less, so a command of size 0 still
        // adds 8 to sizeofcmds.
        at += size >= 8 ? size : 8;
    }
    b.resize(at + 64);
    putLe32(b, 20, sizeofcmds != 0 ? sizeofcmds : static_cast<uint32_t>(at - 32));
    return b;
}

TEST(MachOParser, RefusesMalformedHeadersAndCommands) {
    Bytes fatEmpty(8, 0);
    putBe32(fatEmpty, 0, 0xcafebabe);
    Bytes fatOutside = fatEmpty;
    putBe32(fatOutside, 4, 1);
    putBe32(fatOutside, 8, 0x01000007);
    putBe32(fatOutside, 16, 0x10000);  // offset
    putBe32(fatOutside, 20, 0x1000);   // size
    struct Case {
        const char* name;
        Bytes bytes;
        OSStatus expected;
    };
    // The valid file has 72 + 16 = 88 bytes of commands. A size of 70 is not a multiple of 8, and
    // a sizeofcmds of 40 ends in the middle of a command of 72.
    const Case cases[] = {
        {"valid", thinMachO({{0x19, 72}, {0x1d, 16}}), errSecSuccess},
        {"command size zero", thinMachO({{0x19, 0}}), errSecCSBadObjectFormat},
        {"command size unaligned", thinMachO({{0x19, 70}}), errSecCSBadObjectFormat},
        {"commands past sizeofcmds", thinMachO({{0x19, 72}}, 40), errSecCSBadObjectFormat},
        {"sizeofcmds past the file", thinMachO({{0x19, 72}}, 0x7fffffff), errSecCSBadObjectFormat},
        {"two signature commands", thinMachO({{0x1d, 16}, {0x1d, 16}}), errSecCSBadObjectFormat},
        {"signature command too short", thinMachO({{0x1d, 8}}), errSecCSBadObjectFormat},
        {"fat without architectures", fatEmpty, errSecCSBadObjectFormat},
        {"fat slice outside the file", fatOutside, errSecCSBadObjectFormat},
    };
    for (const Case& c : cases) {
        MachOFile parsed;
        EXPECT_EQ(parseMachO(ByteView(c.bytes.data(), c.bytes.size()), parsed), c.expected)
            << c.name;
    }
}

// Both formats begin with 0xcafebabe. The next four bytes hold the architecture count in a
// universal binary and the two version numbers in a class file, so a large value there means Java.
TEST(MachOParser, JavaClassFilesAreNotUniversalBinaries) {
    Bytes javaClass(64, 0);
    putBe32(javaClass, 0, 0xcafebabe);
    for (uint32_t major : {45u, 52u, 65u}) {
        putBe32(javaClass, 4, major);  // minor version 0, then the major version
        EXPECT_FALSE(looksLikeMachO(ByteView(javaClass.data(), javaClass.size()))) << major;
    }
    // A count of 2 is enough for a yes, although no architecture follows: the answer comes from
    // the start of the data, without a full parse.
    putBe32(javaClass, 4, 2);
    EXPECT_TRUE(looksLikeMachO(ByteView(javaClass.data(), javaClass.size())));
}

}  // namespace
