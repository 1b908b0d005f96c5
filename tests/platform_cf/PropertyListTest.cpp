// Property lists: the exact XML the platform writes, round trips through
// both formats, mutability and validity.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

// Builds property list trees from mutable containers, turns them into bytes with serialize, reads
// them back with parsePlist and compares the result with the original by CFEqual. The XML form is
// also compared with fixed text, since a round trip alone would accept any layout the parser
// understands. Further tests cover mutability after parsing and deep copying, and the trees that
// are refused: wrong key or value types, cycles, and characters XML cannot hold. The containers
// use the standard type callbacks, so they retain what is put into them and callers may pass
// temporaries.
CFRef<CFMutableDictionaryRef> newDictionary() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

CFRef<CFMutableArrayRef> newArray() {
    return CFRef<CFMutableArrayRef>(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

// The key is a temporary that dies when the statement ends, so the dictionary must have been
// created with retaining key callbacks. Setting a key that is already there replaces its value.
void put(CFMutableDictionaryRef dict, const char* key, CFTypeRef value) {
    CFDictionarySetValue(dict, makeCFString(key).get(), value);
}

// One of everything, in an insertion order unlike the sorted one.
CFRef<CFMutableDictionaryRef> sampleTree() {
    CFRef<CFMutableDictionaryRef> root = newDictionary();
    // Holds the three characters that come out as &amp;, &lt; and &gt; in the expected XML.
    put(root.get(), "string", makeCFString("a & b < c > d").get());
    double real = 1.5;
    put(root.get(), "real",
        CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &real)).get());
    CFRef<CFMutableDictionaryRef> nested = newDictionary();
    put(nested.get(), "inner", makeCFString("x").get());
    put(root.get(), "nested", nested.get());
    put(root.get(), "integer", makeCFNumber(42).get());
    put(root.get(), "empty_dict", newDictionary().get());
    put(root.get(), "empty_array", newArray().get());
    // The length is given because the first byte is zero: without it the string would end there
    // and the data would be empty.
    put(root.get(), "data", makeCFData(std::string("\x00\x01\x02\x03", 4)).get());
    put(root.get(), "bool_true", kCFBooleanTrue);
    put(root.get(), "bool_false", kCFBooleanFalse);
    CFRef<CFMutableArrayRef> array = newArray();
    CFArrayAppendValue(array.get(), makeCFNumber(1).get());
    CFArrayAppendValue(array.get(), makeCFString("two").get());
    put(root.get(), "array", array.get());
    return root;
}

// Keys appear in sorted order, not in the order sampleTree inserts them. Each level adds one tab,
// the base64 text stands at the same depth as its data tags, and empty containers are written as a
// single tag. The bytes 0, 1, 2, 3 become AAECAw==. A change to sampleTree needs the matching
// change here.
const char kSampleXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>array</key>\n"
    "\t<array>\n"
    "\t\t<integer>1</integer>\n"
    "\t\t<string>two</string>\n"
    "\t</array>\n"
    "\t<key>bool_false</key>\n"
    "\t<false/>\n"
    "\t<key>bool_true</key>\n"
    "\t<true/>\n"
    "\t<key>data</key>\n"
    "\t<data>\n"
    "\tAAECAw==\n"
    "\t</data>\n"
    "\t<key>empty_array</key>\n"
    "\t<array/>\n"
    "\t<key>empty_dict</key>\n"
    "\t<dict/>\n"
    "\t<key>integer</key>\n"
    "\t<integer>42</integer>\n"
    "\t<key>nested</key>\n"
    "\t<dict>\n"
    "\t\t<key>inner</key>\n"
    "\t\t<string>x</string>\n"
    "\t</dict>\n"
    "\t<key>real</key>\n"
    "\t<real>1.5</real>\n"
    "\t<key>string</key>\n"
    "\t<string>a &amp; b &lt; c &gt; d</string>\n"
    "</dict>\n"
    "</plist>\n";

TEST(PropertyListXml, WritesTheBytesThePlatformWrites) {
    EXPECT_EQ(serialize(sampleTree().get(), kCFPropertyListXMLFormat_v1_0), kSampleXml);
}

TEST(PropertyListXml, WritesScalarsAtTheTopLevelAndLongDataInLines) {
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 0));
    EXPECT_EQ(serialize(date.get(), kCFPropertyListXMLFormat_v1_0),
              header + "<date>2001-01-01T00:00:00Z</date>\n</plist>\n");
    // 60 bytes give 80 base64 characters: a line of 76 at the top level, then 4.
    CFRef<CFDataRef> data = makeCFData(std::string(60, '\xff'));
    EXPECT_EQ(serialize(data.get(), kCFPropertyListXMLFormat_v1_0),
              header + "<data>\n" + std::string(76, '/') + "\n////\n</data>\n</plist>\n");
}

TEST(PropertyListXml, DatesAreWrittenAsUtcAndReadBack) {
    // Times are seconds from the start of 2001 in UTC, so -1.0 is the last second of 2000. Years
    // past 9999 take a fifth digit, and years before 0 take a sign: the last entry lies 31536000
    // seconds, or 365 days, before the one above it.
    const struct {
        CFAbsoluteTime at;
        const char* text;
    } cases[] = {
        {0, "2001-01-01T00:00:00Z"},
        {-kCFAbsoluteTimeIntervalSince1970, "1970-01-01T00:00:00Z"},
        {604670400.75, "2020-02-29T12:00:00Z"},  // seconds are rounded down
        {-1.0, "2000-12-31T23:59:59Z"},
        {252423993600.0, "10000-01-01T00:00:00Z"},
        {-63145526400.0, "0000-01-01T00:00:00Z"},
        {-63177062400.0, "-0001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        CFRef<CFDateRef> date(CFDateCreate(nullptr, c.at));
        std::string xml = serialize(date.get(), kCFPropertyListXMLFormat_v1_0);
        EXPECT_NE(xml.find(std::string("<date>") + c.text + "</date>"), std::string::npos) << xml;
        ParseResult parsed = parsePlist(xml);
        ASSERT_TRUE(parsed.plist) << c.text << ": " << parsed.error;
        // The text carries whole seconds only, so 604670400.75 comes back as 604670400.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(parsed.plist.get())),
                  std::floor(c.at))
            << c.text;
    }
}

TEST(PropertyListRoundTrip, BothFormatsGiveBackAnEqualTree) {
    CFRef<CFMutableDictionaryRef> tree = sampleTree();
    // A whole number of seconds, because XML would drop a fraction and the trees would no longer
    // be equal.
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 700000000.0));
    put(tree.get(), "date", date.get());
    // One character of two UTF-8 bytes and one of four, the latter needing a surrogate pair in
    // UTF-16.
    put(tree.get(), "unicode", makeCFString("caf\xC3\xA9 \xF0\x9F\x98\x80").get());
    put(tree.get(), "negative", makeCFNumber(-5).get());
    // 2^40 does not fit into 32 bits, and the length 300 below does not fit into one byte, so both
    // need wider fields in the binary form.
    put(tree.get(), "big", makeCFNumber(1LL << 40).get());
    put(tree.get(), "long string", makeCFString(std::string(300, 'z')).get());
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        std::string bytes = serialize(tree.get(), format);
        ASSERT_FALSE(bytes.empty());
        ParseResult parsed = parsePlist(bytes);
        ASSERT_TRUE(parsed.plist) << format << ": " << parsed.error;
        // The parser is given only the bytes and has to recognise the format from them.
        EXPECT_EQ(parsed.format, format);
        EXPECT_TRUE(CFEqual(parsed.plist.get(), tree.get())) << format;
    }
}

TEST(PropertyListRoundTrip, ReadsAHandWrittenBinaryList) {
    // {"a": 1} by the published layout: header, objects, offsets, trailer.
    const std::string bplist(
        "bplist00"
        "\xD1\x01\x02"  // 8: dictionary of one entry, key ref 1, value ref 2
        "\x51"
        "a"             // 11: ASCII string "a"
        "\x10\x01"      // 13: integer 1
        "\x08\x0B\x0D"  // 15: offset table
        "\x00\x00\x00\x00\x00\x00\x01\x01"
        "\x00\x00\x00\x00\x00\x00\x00\x03"
        "\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x0F",
        50);
    ParseResult parsed = parsePlist(bplist);
    ASSERT_TRUE(parsed.plist) << parsed.error;
    EXPECT_EQ(parsed.format, kCFPropertyListBinaryFormat_v1_0);
    // The value is borrowed from the dictionary and lives only as long as the parsed list does.
    CFTypeRef value =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(parsed.plist.get()), CFSTR("a"));
    ASSERT_TRUE(value);
    EXPECT_TRUE(CFEqual(value, makeCFNumber(1).get()));
}

TEST(PropertyListRoundTrip, IntegersKeepTheirFullRange) {
    // The largest unsigned and the smallest signed 64-bit value need different readings of the
    // same width, so neither may be forced into the other's type. The third entry checks
    // hexadecimal input.
    ParseResult parsed = parsePlist(
        "<plist><array><integer>18446744073709551615</integer><integer>-9223372036854775808</"
        "integer>"
        "<integer>0x1F</integer></array></plist>");
    ASSERT_TRUE(parsed.plist) << parsed.error;
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        ParseResult again = parsePlist(serialize(parsed.plist.get(), format));
        ASSERT_TRUE(again.plist) << again.error;
        EXPECT_TRUE(CFEqual(again.plist.get(), parsed.plist.get()));
    }
    int64_t max;
    CFNumberRef top = static_cast<CFNumberRef>(
        CFArrayGetValueAtIndex(static_cast<CFArrayRef>(parsed.plist.get()), 0));
    EXPECT_FALSE(CFNumberGetValue(top, kCFNumberSInt64Type, &max));  // UINT64_MAX does not fit
    int32_t hex;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(
                                     static_cast<CFArrayRef>(parsed.plist.get()), 2)),
                                 kCFNumberSInt32Type, &hex));
    EXPECT_EQ(hex, 31);
}

TEST(PropertyListRoundTrip, ReadsUtf16Xml) {
    const std::string ascii =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>wide</string></plist>";
    // The bytes FF FE announce little-endian order, so the opening bracket follows as 3C 00.
    // Building each pair from a list of characters keeps the zero byte.
    std::string utf16le = "\xFF\xFE";
    for (char c : ascii) utf16le += std::string{c, '\0'};
    ParseResult parsed = parsePlist(utf16le);
    ASSERT_TRUE(parsed.plist) << parsed.error;
    EXPECT_TRUE(CFEqual(parsed.plist.get(), CFSTR("wide")));
}

TEST(PropertyListMutability, MutableContainersCanBeChanged) {
    const std::string xml = "<plist version=\"1.0\"><dict><key>list</key><array/></dict></plist>";
    ParseResult parsed = parsePlist(xml, kCFPropertyListMutableContainers);
    ASSERT_TRUE(parsed.plist) << parsed.error;
    // The casts change only the static type. They hold because the parse asked for mutable
    // containers; on an immutable list the calls below would end the process.
    auto dict = reinterpret_cast<CFMutableDictionaryRef>(const_cast<void*>(parsed.plist.get()));
    auto list = reinterpret_cast<CFMutableArrayRef>(
        const_cast<void*>(CFDictionaryGetValue(dict, CFSTR("list"))));
    // The inner array is borrowed from the dictionary and changed in place, which shows that the
    // option reaches nested containers too.
    CFArrayAppendValue(list, kCFBooleanTrue);
    CFDictionarySetValue(dict, CFSTR("added"), kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);
    EXPECT_EQ(CFArrayGetCount(list), 1);
}

TEST(PropertyListMutabilityDeathTest, ImmutableContainersRefuseChanges) {
    ParseResult parsed = parsePlist("<plist><dict/></plist>", kCFPropertyListImmutable);
    ASSERT_TRUE(parsed.plist);
    auto dict = reinterpret_cast<CFMutableDictionaryRef>(const_cast<void*>(parsed.plist.get()));
    EXPECT_DEATH(CFDictionarySetValue(dict, CFSTR("k"), kCFBooleanTrue), "immutable");
}

TEST(PropertyListValidity, OnlyPropertyListTreesAreValid) {
    EXPECT_TRUE(CFPropertyListIsValid(sampleTree().get(), kCFPropertyListBinaryFormat_v1_0));

    CFRef<CFMutableDictionaryRef> numberKey = newDictionary();
    // The dictionary itself accepts a number as a key, but a property list allows only strings
    // there.
    CFDictionarySetValue(numberKey.get(), makeCFNumber(1).get(), kCFBooleanTrue);
    EXPECT_FALSE(CFPropertyListIsValid(numberKey.get(), kCFPropertyListBinaryFormat_v1_0));

    CFRef<CFMutableArrayRef> holdsUrl = newArray();
    CFRef<CFURLRef> url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("/x"), 2,
                                             kCFStringEncodingUTF8, nullptr));
    // A URL can be stored in an array like any object, yet it is not a property list type, so one
    // such element makes the whole tree invalid.
    CFArrayAppendValue(holdsUrl.get(), url.get());
    EXPECT_FALSE(CFPropertyListIsValid(holdsUrl.get(), kCFPropertyListXMLFormat_v1_0));
    CFRef<CFErrorRef> error;
    // Writing an invalid tree returns null and fills in the error, so there is no data to release.
    EXPECT_FALSE(CFPropertyListCreateData(nullptr, holdsUrl.get(), kCFPropertyListXMLFormat_v1_0, 0,
                                          error.initializeInto()));
    EXPECT_TRUE(error);

    CFRef<CFMutableArrayRef> cycle = newArray();
    // The array now retains itself, so its count cannot reach zero through the holder alone.
    CFArrayAppendValue(cycle.get(), cycle.get());
    // The check has to notice that it is back inside an array it is still visiting, or it would
    // never end. Writing the list must stop in the same way, and serialize then gives an empty
    // string.
    EXPECT_FALSE(CFPropertyListIsValid(cycle.get(), kCFPropertyListBinaryFormat_v1_0));
    EXPECT_EQ(serialize(cycle.get(), kCFPropertyListBinaryFormat_v1_0), "");
    CFArrayRemoveAllValues(cycle.get());  // break the cycle so the array can be freed

    // The same subtree twice is no cycle.
    CFRef<CFMutableArrayRef> shared = newArray(), twice = newArray();
    // Both elements are the same array. Refusing everything seen before would be wrong: only a
    // container that is its own ancestor counts as a cycle.
    CFArrayAppendValue(twice.get(), shared.get());
    CFArrayAppendValue(twice.get(), shared.get());
    EXPECT_TRUE(CFPropertyListIsValid(twice.get(), kCFPropertyListXMLFormat_v1_0));
    // The tree is valid, so it is the unknown format alone that gives false.
    EXPECT_FALSE(CFPropertyListIsValid(twice.get(), 12345));
}

TEST(PropertyListValidity, XmlRefusesCharactersItCannotCarry) {
    // XML 1.0 has no form for U+0003, not even a character reference: such a
    // list would be written into a file that no parser reads back.
    CFRef<CFMutableArrayRef> array = newArray();
    // The literal is split because the letter b is also a hex digit: joined, the escape would be
    // read as 0x3B, a semicolon.
    CFArrayAppendValue(array.get(), makeCFString("a\x03"
                                                 "b")
                                        .get());
    EXPECT_FALSE(CFPropertyListIsValid(array.get(), kCFPropertyListXMLFormat_v1_0));
    EXPECT_TRUE(CFPropertyListIsValid(array.get(), kCFPropertyListBinaryFormat_v1_0));
    EXPECT_EQ(serialize(array.get(), kCFPropertyListXMLFormat_v1_0), "");
    // The binary form stores characters without markup, so the same array survives a round trip
    // there.
    ParseResult binary = parsePlist(serialize(array.get(), kCFPropertyListBinaryFormat_v1_0));
    EXPECT_TRUE(binary.plist && CFEqual(binary.plist.get(), array.get()));

    // Line ends survive: CR is written as a character reference.
    CFRef<CFStringRef> lines = makeCFString("one\r\ntwo\tthree");
    std::string xml = serialize(lines.get(), kCFPropertyListXMLFormat_v1_0);
    // A parser turns a bare CR LF into a single LF, so the CR has to be written as a reference to
    // come back. LF and tab can stand as they are.
    EXPECT_NE(xml.find("<string>one&#13;\ntwo\tthree</string>"), std::string::npos) << xml;
    ParseResult parsed = parsePlist(xml);
    ASSERT_TRUE(parsed.plist) << parsed.error;
    EXPECT_TRUE(CFEqual(parsed.plist.get(), lines.get()));
}

TEST(PropertyListDeepCopy, CopiesContainersAndHonoursMutability) {
    CFRef<CFMutableDictionaryRef> tree = sampleTree();
    CFRef<CFPropertyListRef> copy(
        CFPropertyListCreateDeepCopy(nullptr, tree.get(), kCFPropertyListMutableContainers));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(CFEqual(copy.get(), tree.get()));
    auto nested = CFDictionaryGetValue(static_cast<CFDictionaryRef>(copy.get()), CFSTR("nested"));
    // Different pointers show that the nested dictionary was copied, not just retained by the new
    // root.
    EXPECT_NE(nested, CFDictionaryGetValue(tree.get(), CFSTR("nested")));
    // Casting the nested dictionary is valid because the copy was made with mutable containers at
    // every level.
    CFDictionarySetValue(reinterpret_cast<CFMutableDictionaryRef>(const_cast<void*>(nested)),
                         CFSTR("new"), kCFBooleanTrue);
    // If the two trees still shared the nested dictionary, the new key would appear in both and
    // they would remain equal.
    EXPECT_FALSE(CFEqual(copy.get(), tree.get()));
}

}  // namespace
