// CFString: encodings, UTF-16 lengths and both ways of getting C text out.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

TEST(CFStringText, AsciiGivesADirectPointer) {
    CFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, "plain ascii", kCFStringEncodingUTF8));
    // ASCII text has the same bytes in UTF-8, so the string can hand out its own storage. The
    // pointer is borrowed from `s` and stays usable only while `s` is alive.
    const char* direct = CFStringGetCStringPtr(s.get(), kCFStringEncodingUTF8);
    ASSERT_NE(direct, nullptr);
    EXPECT_STREQ(direct, "plain ascii");
    EXPECT_EQ(CFStringGetLength(s.get()), 11);
}

TEST(CFStringText, NonAsciiNeedsTheCopyingPath) {
    // "a", "é" (2 bytes), "€" (3 bytes), U+1F600 (4 bytes, a surrogate pair).
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The text is 1 + 2 + 3 + 4 = 10 bytes of UTF-8, the number that the buffer sizes below turn
    // on.
    CFRef<CFStringRef> s = makeCFString(utf8);
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetCStringPtr(s.get(), kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringGetLength(s.get()), 5);  // 1 + 1 + 1 + 2 UTF-16 units
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten bits, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 3), 0xD83D);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 4), 0xDE00);

    char buffer[64];
    ASSERT_TRUE(CFStringGetCString(s.get(), buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(buffer), utf8);
    // The terminator must fit too.
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, static_cast<CFIndex>(utf8.size()),
                                    kCFStringEncodingUTF8));
    // Ten bytes of text plus the terminator need 11, so a size of 10 is refused above and 11 is
    // just enough.
    EXPECT_TRUE(CFStringGetCString(s.get(), buffer, static_cast<CFIndex>(utf8.size() + 1),
                                   kCFStringEncodingUTF8));
    // Not representable in ASCII.
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, sizeof buffer, kCFStringEncodingASCII));
    // The estimate sees only the length of 5 units and not the text, so it is an upper bound: at
    // least 10, not exactly 10.
    EXPECT_GE(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s.get()), kCFStringEncodingUTF8),
              static_cast<CFIndex>(utf8.size()));
}

TEST(CFStringText, EmbeddedNulHasNoDirectPointer) {
    // The length 3 is passed explicitly because the literal holds a NUL, and anything that
    // measured it as C text would stop after "a".
    CFRef<CFStringRef> s(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("a\0b"), 3,
                                                 kCFStringEncodingASCII, false));
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetLength(s.get()), 3);
    // A caller given a bare pointer would read "a" and miss the rest, so null sends it to a path
    // that knows the length.
    EXPECT_EQ(CFStringGetCStringPtr(s.get(), kCFStringEncodingUTF8), nullptr);
}

struct DecodeCase {
    const char* name;
    // A std::string keeps its own length, so a row may contain zero bytes.
    std::string bytes;
    CFStringEncoding encoding;
    bool ok;
    std::string utf8;  // expected contents when ok
};

TEST(CFStringText, DecodesOrRefusesBytesPerEncoding) {
    // The refused UTF-8 rows are malformed in different ways: C3 lacks its second byte, C0 AF is a
    // two-byte spelling of "/" (0x2F), and ED A0 80 would be the surrogate U+D800. The UTF-16 pair
    // ends in a zero byte, hence its explicit length of 4.
    const DecodeCase cases[] = {
        {"utf8", "caf\xC3\xA9", kCFStringEncodingUTF8, true, "caf\xC3\xA9"},
        {"utf8 truncated", "caf\xC3", kCFStringEncodingUTF8, false, ""},
        {"utf8 overlong", "\xC0\xAF", kCFStringEncodingUTF8, false, ""},
        {"utf8 surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8, false, ""},
        {"ascii high byte", "caf\xE9", kCFStringEncodingASCII, false, ""},
        {"macroman", "\x8A\xA5", kCFStringEncodingMacRoman, true, "\xC3\xA4\xE2\x80\xA2"},  // ä •
        {"latin1", "caf\xE9", kCFStringEncodingISOLatin1, true, "caf\xC3\xA9"},
        {"utf16be pair", std::string("\xD8\x3D\xDE\x00", 4), kCFStringEncodingUTF16BE, true,
         "\xF0\x9F\x98\x80"},
        {"utf16be lone surrogate", std::string("\xD8\x3D", 2), kCFStringEncodingUTF16BE, false, ""},
        {"unknown encoding", "x", 0x7777, false, ""},
    };
    for (const DecodeCase& c : cases) {
        CFRef<CFStringRef> s(
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.bytes.data()),
                                    static_cast<CFIndex>(c.bytes.size()), c.encoding, false));
        EXPECT_EQ(static_cast<bool>(s), c.ok) << c.name;
        // A refused row has no string to read, so the contents are compared only when one was
        // expected and made.
        if (s && c.ok) {
            EXPECT_EQ(textOf(s.get()), c.utf8) << c.name;
        }
    }
}

TEST(CFStringText, EncodesIntoMacRoman) {
    CFRef<CFStringRef> s = makeCFString("\xC3\xA4");  // ä
    char buffer[8];
    ASSERT_TRUE(CFStringGetCString(s.get(), buffer, sizeof buffer, kCFStringEncodingMacRoman));
    // This is the reverse of the "macroman" decoding row: two bytes of UTF-8 become the single
    // byte 0x8A.
    EXPECT_STREQ(buffer, "\x8A");
}

TEST(CFStringText, CompareAndPrefix) {
    CFRef<CFStringRef> apple = makeCFString("Apple Root CA"), prefix = makeCFString("Apple");
    EXPECT_TRUE(CFStringHasPrefix(apple.get(), prefix.get()));
    EXPECT_FALSE(CFStringHasPrefix(prefix.get(), apple.get()));
    EXPECT_TRUE(CFStringHasSuffix(apple.get(), CFSTR("CA")));
    // When one string is the start of the other, the shorter sorts first.
    EXPECT_EQ(CFStringCompare(prefix.get(), apple.get(), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(apple.get(), apple.get(), 0), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    // UTF-16 order: U+FF01 sorts after the surrogate pair of U+1F600.
    CFRef<CFStringRef> fullwidth = makeCFString("\xEF\xBC\x81"),
                       emoji = makeCFString("\xF0\x9F\x98\x80");
    // Units are compared, not code points: the pair starts with 0xD83D, which is below 0xFF01,
    // although 0x1F600 is the larger code point.
    EXPECT_EQ(CFStringCompare(emoji.get(), fullwidth.get(), 0), kCFCompareLessThan);
}

TEST(CFStringText, CopyOfAnImmutableStringIsTheSameObject) {
    CFRef<CFStringRef> s = makeCFString("x");
    CFRef<CFStringRef> copy(CFStringCreateCopy(nullptr, s.get()));
    // The copy is the same object with one more reference. Both holders own one, which makes the
    // count 2, and each must release its own.
    EXPECT_EQ(copy.get(), s.get());
    EXPECT_EQ(CFGetRetainCount(s.get()), 2);
}

}  // namespace
