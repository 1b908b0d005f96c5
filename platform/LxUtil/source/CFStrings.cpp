/*
 * Converts between UTF-8 C text and CFString, answering null input with failure before
 * CoreFoundation is called.
 */
#include <memory>
#include <new>

#include "ExportedApi.h"

CFStringRef LxCreateCFStringFromString(const char* text) {
    if (!text) return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

bool LxGetStringFromCFString(CFStringRef text, std::string& out) {
    if (!text) return false;
    // A null pointer here only means there is no direct access to the characters, not that
    // conversion failed, so the copying path follows.
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) {
        out = direct;
        return true;
    }
    const CFIndex maximum =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8);
    if (maximum < 0) return false;  // kCFNotFound: too long to convert
    // The maximum leaves out the terminating NUL.
    const size_t size = static_cast<size_t>(maximum) + 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer || !CFStringGetCString(text, buffer.get(), static_cast<CFIndex>(size),
                                       kCFStringEncodingUTF8)) {
        return false;
    }
    // Assigned as a C string, so the text ends at its first NUL character.
    out = buffer.get();
    return true;
}

bool LxGetCStringFromCFString(CFStringRef text, char* buffer, long size) {
    if (!text || !buffer || size <= 0) return false;
    // The size includes the NUL: five bytes of text need a buffer of six.
    return CFStringGetCString(text, buffer, static_cast<CFIndex>(size), kCFStringEncodingUTF8);
}
