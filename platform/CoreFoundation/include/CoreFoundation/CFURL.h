// URLs, in particular file-system paths.
//
// A URL made from bytes without a scheme (such as a plain path) or from a
// file-system representation keeps its path bytes exactly:
// CFURLGetFileSystemRepresentation gives back the same bytes, with no
// percent-decoding, so a file name containing "%2F" still names that file.
// Only "file://" URLs are percent-decoded.
#ifndef LXCF_CFURL_H
#define LXCF_CFURL_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

LXCF_EXTERN_C_BEGIN

typedef const struct LxCFURL* CFURLRef;

typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1, kCFURLWindowsPathStyle = 2 };

LXCF_EXPORT CFTypeID CFURLGetTypeID(void);

// NULL when the bytes are not valid in the encoding or contain NUL.
LXCF_EXPORT CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes,
                                          CFIndex length, CFStringEncoding encoding,
                                          CFURLRef baseURL);
LXCF_EXPORT CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString,
                                           CFURLRef baseURL);
LXCF_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator,
                                                             const UInt8* buffer, CFIndex bufLen,
                                                             Boolean isDirectory);
LXCF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                                   CFURLPathStyle pathStyle, Boolean isDirectory);

// Writes the NUL-terminated path; false when the URL names no local file or
// the path does not fit in maxBufLen bytes.
LXCF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                     UInt8* buffer, CFIndex maxBufLen);
LXCF_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
LXCF_EXPORT CFStringRef CFURLGetString(CFURLRef anURL);
LXCF_EXPORT CFURLRef CFURLGetBaseURL(CFURLRef anURL);

LXCF_EXTERN_C_END

#endif  // LXCF_CFURL_H
