// Building property-list values for tests.
#ifndef LX_TESTS_CONFIG_STORE_PLIST_BUILD_H
#define LX_TESTS_CONFIG_STORE_PLIST_BUILD_H

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CFRef.h"

// Owns the values it makes until the test ends; hands out borrowed refs.
class PlistBuild {
public:
    CFTypeRef text(const std::string& value) {
        return keep(
            CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8));
    }
    CFTypeRef number(int64_t value) {
        return keep(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
    }
    CFTypeRef flag(bool value) { return value ? kCFBooleanTrue : kCFBooleanFalse; }
    CFTypeRef array(std::initializer_list<CFTypeRef> values) {
        std::vector<const void*> items(values.begin(), values.end());
        return keep(CFArrayCreate(kCFAllocatorDefault, items.data(),
                                  static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks));
    }
    CFMutableDictionaryRef dict(std::initializer_list<std::pair<const char*, CFTypeRef>> entries) {
        CFMutableDictionaryRef dict =
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
        keep(dict);
        for (const auto& entry : entries)
            CFDictionarySetValue(dict, text(entry.first), entry.second);
        return dict;
    }

private:
    CFTypeRef keep(CFTypeRef value) {
        owned_.emplace_back(value);
        return value;
    }
    std::vector<CFRef<CFTypeRef>> owned_;
};

// Keys of a dictionary, for comparisons.
inline std::vector<std::string> keysOf(CFDictionaryRef dict) {
    const CFIndex count = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
    std::vector<std::string> names;
    for (const void* key : keys) {
        char buffer[256] = {};
        CFStringGetCString(static_cast<CFStringRef>(key), buffer, sizeof buffer,
                           kCFStringEncodingUTF8);
        names.push_back(buffer);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif  // LX_TESTS_CONFIG_STORE_PLIST_BUILD_H
