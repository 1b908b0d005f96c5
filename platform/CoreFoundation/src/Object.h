// The object model behind CFTypeRef: one C++ base class with an atomic
// reference count, and checked conversions from the opaque references.
#ifndef LXCF_OBJECT_H
#define LXCF_OBJECT_H

#include <CoreFoundation/CFBase.h>

#include <atomic>
#include <string>

namespace lxcf {

// Type identifiers of the built-in types; registered types follow.
enum : CFTypeID {
    kAllocatorTypeID = 1,
    kNullTypeID,
    kStringTypeID,
    kNumberTypeID,
    kBooleanTypeID,
    kDataTypeID,
    kArrayTypeID,
    kDictionaryTypeID,
    kURLTypeID,
    kErrorTypeID,
    kDateTypeID,
    kFirstRegisteredTypeID = 32,
};

class Object {
public:
    // Immortal objects (singletons, constant strings) ignore retain/release.
    Object(CFTypeID type, bool immortal) : type_(type), immortal_(immortal) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID typeID() const { return type_; }

    void retain();
    // True when this dropped the last reference.
    bool release();
    CFIndex retainCount() const;

    // Called only with an object of the same type.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const;
    virtual std::string describe() const;

private:
    const CFTypeID type_;
    const bool immortal_;
    std::atomic<CFIndex> refs_{1};  // atomic: retained and released from any thread
};

// Ends the process: the caller broke the framework's contract.
[[noreturn]] void fatal(const char* function, const char* problem);

inline CFTypeRef toRef(const Object* object) { return static_cast<const void*>(object); }

// The object behind `cf`; ends the process for NULL.
Object* objectOf(CFTypeRef cf, const char* function);

// The object behind `cf` as T (whose type id is `type`); ends the process
// for NULL or another type.
template <class T>
T* checkedCast(CFTypeRef cf, CFTypeID type, const char* function) {
    Object* object = objectOf(cf, function);
    if (object->typeID() != type) fatal(function, "object of the wrong type");
    return static_cast<T*>(object);
}

// As checkedCast, but NULL for NULL or another type.
template <class T>
T* dynamicCast(CFTypeRef cf, CFTypeID type) {
    if (!cf) return nullptr;
    Object* object = static_cast<Object*>(const_cast<void*>(cf));
    return object->typeID() == type ? static_cast<T*>(object) : nullptr;
}

// "<Name 0x...>" for descriptions of objects without a better one.
std::string defaultDescription(const char* typeName, const void* address);

const char* typeName(CFTypeID type);

}  // namespace lxcf

#endif  // LXCF_OBJECT_H
