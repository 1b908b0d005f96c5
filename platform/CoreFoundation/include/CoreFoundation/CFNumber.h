// Numbers and booleans.
#ifndef LXCF_CFNUMBER_H
#define LXCF_CFNUMBER_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef const struct LxCFBoolean* CFBooleanRef;

LXCF_EXPORT const CFBooleanRef kCFBooleanTrue;
LXCF_EXPORT const CFBooleanRef kCFBooleanFalse;

LXCF_EXPORT CFTypeID CFBooleanGetTypeID(void);
LXCF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef const struct LxCFNumber* CFNumberRef;

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
};

LXCF_EXPORT CFTypeID CFNumberGetTypeID(void);
// NULL for an unknown type or a null valuePtr.
LXCF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType,
                                       const void* valuePtr);
// The storage type: one of the fixed-size types SInt8 ... Float64.
LXCF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
LXCF_EXPORT CFIndex CFNumberGetByteSize(CFNumberRef number);
LXCF_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
// Writes the value converted to theType. False when the conversion lost
// information (out of range, fraction dropped, precision lost); the
// truncated value is written all the same.
LXCF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
LXCF_EXPORT CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber,
                                               void* context);

LXCF_EXTERN_C_END

#endif  // LXCF_CFNUMBER_H
