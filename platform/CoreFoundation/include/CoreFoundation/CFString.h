// Immutable Unicode strings.
//
// Lengths and indexes are counted in UTF-16 code units, as on the platform.
// CFStringGetCStringPtr answers a direct pointer only when the contents are
// plain ASCII without NUL characters; callers must be ready for NULL and
// fall back to CFStringGetCString.
#ifndef LXCF_CFSTRING_H
#define LXCF_CFSTRING_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;

// Encodings understood by this layer.
enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
};
#define kCFStringEncodingInvalidId (0xffffffffU)

typedef CFOptionFlags CFStringCompareFlags;
enum {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareAnchored = 8,
    kCFCompareNonliteral = 16,
    kCFCompareLocalized = 32,
    kCFCompareNumerically = 64,
};

// A constant string for a literal: interned, shared by every use of the
// same text, never freed (CFRetain and CFRelease have no effect on it).
LXCF_EXPORT CFStringRef LxCFStringMakeConstant(const char* cStr);
#define CFSTR(cStr) LxCFStringMakeConstant("" cStr "")

LXCF_EXPORT CFTypeID CFStringGetTypeID(void);

// NULL when the bytes are not valid in the encoding.
LXCF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                  CFStringEncoding encoding);
LXCF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                                CFIndex numBytes, CFStringEncoding encoding,
                                                Boolean isExternalRepresentation);
// Takes over `bytes`: they are given to contentsDeallocator once the string
// no longer needs them (never with kCFAllocatorNull).
LXCF_EXPORT CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                                      CFIndex numBytes, CFStringEncoding encoding,
                                                      Boolean isExternalRepresentation,
                                                      CFAllocatorRef contentsDeallocator);
LXCF_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                                     CFIndex numChars);
LXCF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);

// Length in UTF-16 code units.
LXCF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
LXCF_EXPORT UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
LXCF_EXPORT void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);

// Writes the NUL-terminated text in `encoding`; false when it does not fit
// in bufferSize bytes (terminator included) or cannot be represented.
LXCF_EXPORT Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                       CFStringEncoding encoding);
LXCF_EXPORT const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// Bytes needed for `length` UTF-16 units in `encoding`, without terminator;
// kCFNotFound when that overflows.
LXCF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// Literal comparison in UTF-16 code-unit order. Of the options only
// kCFCompareCaseInsensitive is honoured, and it folds ASCII letters only.
LXCF_EXPORT CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                               CFStringCompareFlags compareOptions);
LXCF_EXPORT Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
LXCF_EXPORT Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);

LXCF_EXTERN_C_END

#endif  // LXCF_CFSTRING_H
