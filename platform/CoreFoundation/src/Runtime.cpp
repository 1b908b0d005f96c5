// The generic object functions of CFBase.h.
#include <CoreFoundation/CFBase.h>

#include "Object.h"
#include "String.h"

using namespace lxcf;

// The reference goes straight back to the caller, so a retain can be used inside an expression.
CFTypeRef CFRetain(CFTypeRef cf) {
    objectOf(cf, "CFRetain")->retain();
    return cf;
}

void CFRelease(CFTypeRef cf) {
    Object* object = objectOf(cf, "CFRelease");
    // release() answers true to just one caller, the one that dropped the last reference, so the
    // object is deleted once.
    if (object->release()) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf) { return objectOf(cf, "CFGetRetainCount")->retainCount(); }

CFTypeID CFGetTypeID(CFTypeRef cf) { return objectOf(cf, "CFGetTypeID")->typeID(); }

CFAllocatorRef CFGetAllocator(CFTypeRef cf) {
    // Called for its NULL check alone.
    objectOf(cf, "CFGetAllocator");
    return kCFAllocatorSystemDefault;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    Object* a = objectOf(cf1, "CFEqual");
    Object* b = objectOf(cf2, "CFEqual");
    if (a == b) return true;
    // The type test must come first, because the equals overrides cast their argument without
    // checking it.
    return a->typeID() == b->typeID() && a->equals(*b);
}

CFHashCode CFHash(CFTypeRef cf) { return objectOf(cf, "CFHash")->hash(); }

CFStringRef CFCopyDescription(CFTypeRef cf) {
    // NULL is tested here because objectOf would end the process.
    if (!cf) return nullptr;
    return makeString(objectOf(cf, "CFCopyDescription")->describe());
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) { return makeString(typeName(typeID)); }
