// The retain and release callbacks of the standard CF-type collection
// callbacks (kCFTypeArrayCallBacks, kCFTypeDictionaryKeyCallBacks, ...).
#ifndef LXCF_TYPE_CALLBACKS_H
#define LXCF_TYPE_CALLBACKS_H

#include <CoreFoundation/CoreFoundation.h>

namespace lxcf {

inline const void* retainCallBack(CFAllocatorRef, const void* value) { return CFRetain(value); }
inline void releaseCallBack(CFAllocatorRef, const void* value) { CFRelease(value); }

}  // namespace lxcf

#endif  // LXCF_TYPE_CALLBACKS_H
