// The CoreFoundation helpers of the utility library: string conversion on
// both paths (direct pointer and copy), type identifiers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CFRef.h"
#include "LxUtil.h"

namespace {

TEST(CFStringsTest, TextRoundTripsThroughBothConversions) {
    const std::string texts[] = {"plain ascii", "Grüße", "密码", "emoji 🔑 pair", ""};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        CFRef<CFStringRef> string(LxCreateCFStringFromString(text.c_str()));
        ASSERT_TRUE(string);

        std::string out;
        EXPECT_TRUE(LxGetStringFromCFString(string.get(), out));
        EXPECT_EQ(out, text);

        // As the converters call it: 4 x length + 1 bytes, size 4 x length.
        const CFIndex length = CFStringGetLength(string.get());
        if (length == 0) continue;
        std::vector<char> buffer(4 * length + 1, 'x');
        buffer.back() = '\0';
        EXPECT_TRUE(LxGetCStringFromCFString(string.get(), buffer.data(), 4 * length));
        EXPECT_EQ(std::string(buffer.data()), text);
    }
}

TEST(CFStringsTest, NonAsciiTakesTheCopyingPath) {
    CFRef<CFStringRef> string(LxCreateCFStringFromString("Grüße"));
    ASSERT_TRUE(string);
    // The converters' fallback runs only when no direct pointer is given.
    EXPECT_EQ(CFStringGetCStringPtr(string.get(), kCFStringEncodingUTF8), nullptr);
}

TEST(CFStringsTest, FailuresAreReported) {
    CFRef<CFStringRef> string(LxCreateCFStringFromString("Grüße"));
    ASSERT_TRUE(string);
    char small[6];  // "Grüße" needs 7 bytes with its NUL
    EXPECT_FALSE(LxGetCStringFromCFString(string.get(), small, sizeof small));
    EXPECT_FALSE(LxGetCStringFromCFString(nullptr, small, sizeof small));
    EXPECT_FALSE(LxGetCStringFromCFString(string.get(), nullptr, 10));

    std::string out = "untouched";
    EXPECT_FALSE(LxGetStringFromCFString(nullptr, out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(LxCreateCFStringFromString(nullptr), nullptr);
    EXPECT_EQ(LxCreateCFStringFromString("\xff\xfe not utf-8"), nullptr);
}

TEST(TypeInfoTest, IdentifiersMatchTheirTypes) {
    EXPECT_EQ(lum::obrix::TypeInfo<bool>::CF_TYPE_ID, CFBooleanGetTypeID());
    EXPECT_EQ(lum::obrix::TypeInfo<bool>::CF_TYPE_ID, CFGetTypeID(kCFBooleanTrue));
    EXPECT_EQ(lum::obrix::CFArrayTypeInfo::CF_TYPE_ID, CFArrayGetTypeID());
    CFRef<CFArrayRef> array(CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks));
    ASSERT_TRUE(array);
    EXPECT_EQ(CFGetTypeID(array.get()), lum::obrix::CFArrayTypeInfo::CF_TYPE_ID);
}

}  // namespace
