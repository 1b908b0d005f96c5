// The entitlements of a real signed executable: an XML property list that
// the platform wrote. Reading it and writing it again must give the same
// bytes.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The payload of the entitlements blob (magic 0xfade7171) of a code-signature
// SuperBlob; empty when there is none.
std::string entitlementsOf(const std::string& signature) {
    if (signature.size() < 12) return "";
    uint32_t count = bigEndian32(signature, 8);
    for (uint64_t i = 0; i < count && 12 + 8 * (i + 1) <= signature.size(); ++i) {
        uint64_t offset = bigEndian32(signature, 12 + 8 * i + 4);
        if (offset + 8 > signature.size()) continue;
        uint64_t length = bigEndian32(signature, offset + 4);
        if (bigEndian32(signature, offset) != 0xfade7171 || length < 8 ||
            offset + length > signature.size()) {
            continue;
        }
        return signature.substr(offset + 8, length - 8);
    }
    return "";
}

TEST(SampleEntitlements, PlatformWrittenXmlComesOutByteForByte) {
    std::ifstream file(LXFB_SAMPLES_DIR "/devid-x86_64.signature", std::ios::binary);
    if (!file) GTEST_SKIP() << "real samples not found in LXFB_SAMPLES_DIR=" LXFB_SAMPLES_DIR;
    std::string signature((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string xml = entitlementsOf(signature);
    ASSERT_FALSE(xml.empty());

    ParseResult parsed = parsePlist(xml);
    ASSERT_TRUE(parsed.plist) << parsed.error;
    EXPECT_EQ(parsed.format, kCFPropertyListXMLFormat_v1_0);
    auto dict = static_cast<CFDictionaryRef>(parsed.plist.get());
    EXPECT_EQ(CFDictionaryGetCount(dict), 3);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("com.apple.security.cs.allow-jit")), kCFBooleanTrue);
    EXPECT_EQ(serialize(dict, kCFPropertyListXMLFormat_v1_0), xml);
}

}  // namespace
