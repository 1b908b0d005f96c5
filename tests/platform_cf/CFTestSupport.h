// Small helpers shared by the CoreFoundation tests.
#ifndef LXCF_TEST_SUPPORT_H
#define LXCF_TEST_SUPPORT_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "CFRef.h"

// Converts between std::string and CoreFoundation objects so tests can build inputs and compare
// results as plain C++ values. The make functions hand each newly created object to a CFRef.
// parsePlist turns raw bytes into a ParseResult, and serialize goes the other way, so the two can
// be chained for a round trip.
inline CFRef<CFStringRef> makeCFString(const std::string& utf8) {
    return CFRef<CFStringRef>(
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false));
}

inline CFRef<CFNumberRef> makeCFNumber(long long value) {
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberLongLongType, &value));
}

inline CFRef<CFDataRef> makeCFData(const std::string& bytes) {
    return CFRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}

inline std::string bytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       CFDataGetLength(data));
}

inline std::string textOf(CFStringRef text) {
    // Sized for the worst-case UTF-8 expansion plus the terminating NUL; the unused tail is cut
    // off below.
    std::string out(
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1,
        '\0');
    if (!CFStringGetCString(text, &out[0], static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8))
        return "?";
    // Measures up to the first NUL, so text with an embedded U+0000 comes back shortened.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

struct ParseResult {
    CFRef<CFPropertyListRef> plist;
    CFPropertyListFormat format = 0;
    std::string error;  // the error's description when parsing failed
};

inline ParseResult parsePlist(const std::string& bytes,
                              CFOptionFlags options = kCFPropertyListImmutable) {
    ParseResult result;
    CFRef<CFDataRef> data = makeCFData(bytes);
    CFRef<CFErrorRef> error;
    result.plist.reset(CFPropertyListCreateWithData(nullptr, data.get(), options, &result.format,
                                                    error.initializeInto()));
    // Without an error object, the string stays empty, which lets callers tell a reported failure
    // from a silent one.
    if (error) {
        CFRef<CFStringRef> description(CFErrorCopyDescription(error.get()));
        result.error = textOf(description.get());
    }
    return result;
}

inline std::string serialize(CFPropertyListRef plist, CFPropertyListFormat format) {
    CFRef<CFErrorRef> error;
    CFRef<CFDataRef> data(
        CFPropertyListCreateData(nullptr, plist, format, 0, error.initializeInto()));
    // An empty string is the failure signal; the error itself is dropped.
    return data ? bytesOf(data.get()) : std::string();
}

#endif  // LXCF_TEST_SUPPORT_H
