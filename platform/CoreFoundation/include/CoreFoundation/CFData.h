// Byte buffers, immutable and mutable.
#ifndef LXCF_CFDATA_H
#define LXCF_CFDATA_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef const struct LxCFData* CFDataRef;
typedef struct LxCFData* CFMutableDataRef;

LXCF_EXPORT CFTypeID CFDataGetTypeID(void);

LXCF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// Wraps `bytes` without copying. When the data is freed the bytes go to
// bytesDeallocator (NULL: the default allocator, i.e. free());
// kCFAllocatorNull leaves them with the caller, who must keep them alive
// while the data exists.
LXCF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes,
                                                  CFIndex length, CFAllocatorRef bytesDeallocator);
LXCF_EXPORT CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
// capacity is a hint; 0 means no limit.
LXCF_EXPORT CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
LXCF_EXPORT CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                     CFDataRef theData);

LXCF_EXPORT CFIndex CFDataGetLength(CFDataRef theData);
LXCF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef theData);
// NULL for immutable data.
LXCF_EXPORT UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
LXCF_EXPORT void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);

LXCF_EXPORT void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
LXCF_EXPORT void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength);
LXCF_EXPORT void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);

LXCF_EXTERN_C_END

#endif  // LXCF_CFDATA_H
