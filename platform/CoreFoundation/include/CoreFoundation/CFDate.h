// Points in time: seconds since 2001-01-01 00:00:00 UTC.
#ifndef LXCF_CFDATE_H
#define LXCF_CFDATE_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

// Adding this to an absolute time gives Unix time: absolute time 0 is Unix time 978307200.
LXCF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;
LXCF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1904;

LXCF_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

typedef const struct LxCFDate* CFDateRef;

LXCF_EXPORT CFTypeID CFDateGetTypeID(void);
LXCF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
LXCF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
LXCF_EXPORT CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate);
LXCF_EXPORT CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void* context);

LXCF_EXTERN_C_END

#endif  // LXCF_CFDATE_H
