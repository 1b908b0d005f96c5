// Allocators and the null singleton.
#include <CoreFoundation/CFBase.h>

#include <cstdlib>

#include "Object.h"

namespace lxcf {
namespace {

// Holds no memory or bookkeeping of its own: the flag alone decides whether the allocation
// functions below reach malloc and free.
class Allocator final : public Object {
public:
    explicit Allocator(bool allocates) : Object(kAllocatorTypeID, true), allocates_(allocates) {}
    bool allocates() const { return allocates_; }

private:
    const bool allocates_;  // false: kCFAllocatorNull, which neither allocates nor frees
};

class Null final : public Object {
public:
    Null() : Object(kNullTypeID, true) {}
    std::string describe() const override { return "<CFNull>"; }
};

// Immortal singletons; never destroyed, so they outlive every user.
const Allocator& mallocAllocator() {
    // Built on first call, so the constants below can use it during static initialization.
    static const Allocator* instance = new Allocator(true);
    return *instance;
}
const Allocator& nullAllocator() {
    static const Allocator* instance = new Allocator(false);
    return *instance;
}

CFAllocatorRef allocatorRef(const Allocator& allocator) {
    return reinterpret_cast<CFAllocatorRef>(toRef(&allocator));
}

// NULL has to be tested before the cast, because the default allocator is a null reference with no
// object behind it.
bool allocates(CFAllocatorRef allocator) {
    if (!allocator) return true;  // kCFAllocatorDefault
    return checkedCast<const Allocator>(allocator, kAllocatorTypeID, "CFAllocator")->allocates();
}

}  // namespace
}  // namespace lxcf

using namespace lxcf;

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// This and the next two constants share one object, so they compare equal to each other but not to
// kCFAllocatorDefault, which is NULL.
const CFAllocatorRef kCFAllocatorSystemDefault = allocatorRef(mallocAllocator());
const CFAllocatorRef kCFAllocatorMalloc = allocatorRef(mallocAllocator());
const CFAllocatorRef kCFAllocatorMallocZone = allocatorRef(mallocAllocator());
const CFAllocatorRef kCFAllocatorNull = allocatorRef(nullAllocator());

CFTypeID CFAllocatorGetTypeID(void) { return kAllocatorTypeID; }

CFAllocatorRef CFAllocatorGetDefault(void) { return kCFAllocatorSystemDefault; }

// NULL does not only mean that memory ran out: a size of zero or less and kCFAllocatorNull give it
// too.
void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags) {
    if (size <= 0 || !allocates(allocator)) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

// ptr must come from malloc, since it goes straight to free. With kCFAllocatorNull the memory is
// left untouched.
void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr) {
    if (ptr && allocates(allocator)) std::free(ptr);
}

const CFNullRef kCFNull = reinterpret_cast<CFNullRef>(toRef(new Null));

CFTypeID CFNullGetTypeID(void) { return kNullTypeID; }
