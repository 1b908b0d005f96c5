// Base types and the object model of the CoreFoundation layer.
//
// Every object is reached through a CFTypeRef and carries an atomic
// reference count: CFRetain and CFRelease may be called from any thread.
// Immutable objects may be shared between threads freely; a mutable object
// must not be changed while another thread uses it.
//
// Ownership follows the usual rule: a function whose name contains "Create"
// or "Copy" hands out a +1 reference that the caller releases; a "Get"
// function hands out a reference the caller does not own.
//
// Misuse that the real framework treats as a crash (CFRelease(NULL), an
// object of the wrong type, an index out of bounds, changing an immutable
// object) ends the process with a message on stderr instead of undefined
// behaviour.
#ifndef LXCF_CFBASE_H
#define LXCF_CFBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define LXCF_EXTERN_C_BEGIN extern "C" {
#define LXCF_EXTERN_C_END }
#else
#define LXCF_EXTERN_C_BEGIN
#define LXCF_EXTERN_C_END
#endif

#define LXCF_EXPORT extern __attribute__((visibility("default")))

LXCF_EXTERN_C_BEGIN

// Fixed-size scalar types with the names the platform's code uses.
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef signed char SInt8;
typedef unsigned short UInt16;
typedef signed short SInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef unsigned long long UInt64;
typedef signed long long SInt64;
typedef float Float32;
typedef double Float64;
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
typedef SInt32 OSStatus;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

typedef const void* CFTypeRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct LxCFString* CFStringRef;
typedef struct LxCFString* CFMutableStringRef;
typedef const struct LxCFAllocator* CFAllocatorRef;
typedef const struct LxCFNull* CFNullRef;

enum { kCFNotFound = -1 };

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range;
    range.location = location;
    range.length = length;
    return range;
}

typedef CFIndex CFComparisonResult;
enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };

typedef CFComparisonResult (*CFComparatorFunction)(const void* val1, const void* val2,
                                                   void* context);

// Allocators. All of them allocate with malloc; kCFAllocatorNull allocates
// nothing and frees nothing, which is what the NoCopy constructors use to
// leave a buffer with its owner. kCFAllocatorDefault is NULL, as on the
// platform, and means the system default.
LXCF_EXPORT const CFAllocatorRef kCFAllocatorDefault;
LXCF_EXPORT const CFAllocatorRef kCFAllocatorSystemDefault;
LXCF_EXPORT const CFAllocatorRef kCFAllocatorMalloc;
LXCF_EXPORT const CFAllocatorRef kCFAllocatorMallocZone;
LXCF_EXPORT const CFAllocatorRef kCFAllocatorNull;

LXCF_EXPORT CFTypeID CFAllocatorGetTypeID(void);
LXCF_EXPORT CFAllocatorRef CFAllocatorGetDefault(void);
LXCF_EXPORT void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint);
LXCF_EXPORT void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr);

// The null singleton, for collections that need a placeholder value.
LXCF_EXPORT const CFNullRef kCFNull;
LXCF_EXPORT CFTypeID CFNullGetTypeID(void);

// Object model.
LXCF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
LXCF_EXPORT void CFRelease(CFTypeRef cf);
LXCF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
LXCF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
LXCF_EXPORT CFAllocatorRef CFGetAllocator(CFTypeRef cf);
LXCF_EXPORT Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
LXCF_EXPORT CFHashCode CFHash(CFTypeRef cf);
LXCF_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);
LXCF_EXPORT CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);

LXCF_EXTERN_C_END

#endif  // LXCF_CFBASE_H
