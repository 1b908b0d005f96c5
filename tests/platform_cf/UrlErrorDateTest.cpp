// CFURL paths, CFError descriptions and CFDate.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

std::string pathOf(CFURLRef url) {
    UInt8 buffer[1024];
    if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "<none>";
    return reinterpret_cast<const char*>(buffer);
}

// The result owns the created URL and is null when the bytes are refused. Without a base the bytes
// must stand on their own.
CFRef<CFURLRef> urlFromBytes(const std::string& bytes, CFURLRef base = nullptr) {
    return CFRef<CFURLRef>(
        CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                             static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8, base));
}

TEST(CFURLPath, PathsComeBackByteForByte) {
    // A file name with a percent sign must not turn into another file.
    const char* paths[] = {"/usr/lib/liblxfbeng.so", "/tmp/a%2Fb", "/opt/with space/x",
                           "/tmp/caf\xC3\xA9"};
    for (const char* path : paths) {
        // These bytes have no scheme and are taken as a plain path. If the escape in "/tmp/a%2Fb"
        // were decoded, the path would become "/tmp/a/b", a file `b` in a folder `a`.
        CFRef<CFURLRef> url = urlFromBytes(path);
        ASSERT_TRUE(url) << path;
        EXPECT_EQ(pathOf(url.get()), path);
        CFRef<CFURLRef> fromFs(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path), static_cast<CFIndex>(std::strlen(path)),
            false));
        EXPECT_EQ(pathOf(fromFs.get()), path);
    }
}

// Percent escapes are decoded only for file URLs. The host "localhost" does not become part of the
// path, and "%zz" is not a hexadecimal escape, so that URL yields no path at all.
TEST(CFURLPath, FileUrlsAreDecodedAndOtherSchemesHaveNoPath) {
    EXPECT_EQ(pathOf(urlFromBytes("file:///tmp/with%20space").get()), "/tmp/with space");
    EXPECT_EQ(pathOf(urlFromBytes("file://localhost/etc/hosts").get()), "/etc/hosts");
    EXPECT_EQ(pathOf(urlFromBytes("https://example.invalid/x").get()), "<none>");
    EXPECT_EQ(pathOf(urlFromBytes("file:///bad%zz").get()), "<none>");
    CFRef<CFURLRef> fromFs(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>("/a b"), 4, false));
    // Going from path to URL adds the scheme and escapes the space, the opposite of the decoding
    // above.
    EXPECT_EQ(textOf(CFURLGetString(fromFs.get())), "file:///a%20b");
}

TEST(CFURLPath, RelativePathsResolveAgainstTheBase) {
    CFRef<CFURLRef> base = urlFromBytes("/opt/app/bin/tool");
    CFRef<CFURLRef> relative = urlFromBytes("lib.so", base.get());
    // The last component of the base, "tool", is replaced and its folder kept, as for a relative
    // link.
    EXPECT_EQ(pathOf(relative.get()), "/opt/app/bin/lib.so");
    EXPECT_EQ(CFURLGetBaseURL(relative.get()), base.get());
}

TEST(CFURLPath, RefusesBytesThatAreNoText) {
    // The byte 0xFF cannot occur in UTF-8.
    EXPECT_FALSE(urlFromBytes("/tmp/\xFF"));
    // The explicit length 8 covers six characters, the NUL and "b"; without it the string would
    // end at "/tmp/a" and be a good path.
    EXPECT_FALSE(urlFromBytes(std::string("/tmp/a\0b", 8)));
    EXPECT_FALSE(urlFromBytes(""));
    char small[4];
    // "/longer" needs 7 bytes and a terminator. A buffer of 4 must give failure, not a shortened
    // path that names another file.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(urlFromBytes("/longer").get(), true,
                                                  reinterpret_cast<UInt8*>(small), sizeof small));
}

TEST(CFErrorObject, CarriesDomainCodeAndDescription) {
    CFRef<CFErrorRef> plain(CFErrorCreate(nullptr, kCFErrorDomainOSStatus, -67062, nullptr));
    EXPECT_EQ(CFErrorGetCode(plain.get()), -67062);
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(plain.get()), CFSTR("NSOSStatusErrorDomain")));
    CFRef<CFStringRef> text(CFErrorCopyDescription(plain.get()));
    // With no user info the description is put together from the domain and code, so only that
    // part of the text is looked for.
    EXPECT_NE(textOf(text.get()).find("NSOSStatusErrorDomain error -67062"), std::string::npos);
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(plain.get()));
    EXPECT_EQ(CFDictionaryGetCount(info.get()), 0);

    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {CFSTR("it broke")};
    CFRef<CFErrorRef> described(
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kCFErrorDomainPOSIX, 2, keys, values, 1));
    text.reset(CFErrorCopyDescription(described.get()));
    // A description supplied in the user info replaces the generated text entirely.
    EXPECT_EQ(textOf(text.get()), "it broke");
}

TEST(CFDateValue, AbsoluteTimeCountsFrom2001) {
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 12.5));
    EXPECT_EQ(CFDateGetAbsoluteTime(date.get()), 12.5);
    // From 1970 to 2001 there are 31 years with 8 leap days: 11323 days of 86400 seconds, or
    // 978307200.
    EXPECT_EQ(kCFAbsoluteTimeIntervalSince1970, 978307200.0);
    EXPECT_GT(CFAbsoluteTimeGetCurrent(), 7.0e8);  // after 2023
    CFRef<CFDateRef> later(CFDateCreate(nullptr, 20));
    EXPECT_EQ(CFDateCompare(date.get(), later.get(), nullptr), kCFCompareLessThan);
    // 20 - 12.5 is exact in binary floating point, so plain equality works here.
    EXPECT_EQ(CFDateGetTimeIntervalSinceDate(later.get(), date.get()), 7.5);
}

}  // namespace
