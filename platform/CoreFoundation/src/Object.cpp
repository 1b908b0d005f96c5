#include "Object.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace lxcf {

void fatal(const char* function, const char* problem) {
    std::fprintf(stderr, "CoreFoundation: %s: %s\n", function, problem);
    std::abort();
}

void Object::retain() {
    if (immortal_) return;
    // Taking a new reference needs no ordering: the caller already holds one.
    CFIndex before = refs_.fetch_add(1, std::memory_order_relaxed);
    if (before <= 0) fatal("CFRetain", "object already freed");
}

bool Object::release() {
    if (immortal_) return false;
    // acq_rel: the thread that frees the object must see every write made
    // by threads that released their references before it.
    CFIndex before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) fatal("CFRelease", "object already freed");
    return before == 1;
}

CFIndex Object::retainCount() const {
    // Immortal objects answer a very large count, as the platform's do.
    if (immortal_) return 0x7fffffffffffffffL;
    return refs_.load(std::memory_order_relaxed);
}

CFHashCode Object::hash() const { return std::hash<const void*>()(this); }

std::string Object::describe() const { return defaultDescription(typeName(type_), this); }

Object* objectOf(CFTypeRef cf, const char* function) {
    if (!cf) fatal(function, "NULL object");
    return static_cast<Object*>(const_cast<void*>(cf));
}

std::string defaultDescription(const char* name, const void* address) {
    char text[128];
    std::snprintf(text, sizeof text, "<%s %p>", name, address);
    return text;
}

}  // namespace lxcf
