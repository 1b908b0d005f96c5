// Types registered by other libraries through CFRuntimeExtension.h, and the
// instances they create.
#include <CoreFoundation/CFRuntimeExtension.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Object.h"
#include "String.h"

namespace lxcf {
namespace {

// Hands out type ids backed by a fixed table of slots and builds objects for those types in which
// an object header and a caller-sized payload share one block. An id is kFirstRegisteredTypeID
// plus the slot index, so lookup is a subtraction and a bounds check. A type must be registered
// before instances can be created, and each instance keeps the type pointer it was created with.
// Its finalize, equality, hash and description then go through that type's callbacks, with
// defaults where a callback is null.
constexpr size_t kMaxRegisteredTypes = 256;

// A slot holds a registered type or null when free. Registration claims a
// free slot by compare-exchange and unregistration frees it, so a library
// that registers at load and unregisters at unload can be loaded again and
// again. Readers take slots without a lock, hence atomic.
std::array<std::atomic<const LxCFRuntimeType*>, kMaxRegisteredTypes> g_types{};

// Returns null for built-in ids, ids beyond the table and free slots. The lower bound is tested
// first because the unsigned subtraction would wrap for a smaller id.
const LxCFRuntimeType* registeredType(CFTypeID id) {
    if (id < kFirstRegisteredTypeID) return nullptr;
    size_t slot = id - kFirstRegisteredTypeID;
    if (slot >= kMaxRegisteredTypes) return nullptr;
    // Acquire pairs with the exchange in registration, so a reader that sees the pointer also sees
    // the fields written before it was published.
    return g_types[slot].load(std::memory_order_acquire);
}

// Rounds the header size up to the strictest fundamental alignment. With an alignment of 16, a
// 24-byte header gives (24 + 15) / 16 * 16 = 32.
constexpr size_t payloadOffset(size_t headerSize) {
    return (headerSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}

// One allocation holds the Instance, any padding, then the payload. The type description is
// referenced, not copied, so it has to outlive every instance, even after its id is unregistered.
class Instance final : public Object {
public:
    static Instance* create(CFTypeID id, const LxCFRuntimeType* type, size_t payloadSize) {
        size_t offset = payloadOffset(sizeof(Instance));
        // Keeps offset + payloadSize from wrapping to a small allocation that the memset would
        // overrun.
        if (payloadSize > SIZE_MAX - offset) return nullptr;
        void* memory = ::operator new(offset + payloadSize, std::nothrow);
        if (!memory) return nullptr;
        std::memset(static_cast<char*>(memory) + offset, 0, payloadSize);
        return new (memory) Instance(id, type);
    }
    // Instances are allocated with their payload; free the whole block.
    static void operator delete(void* memory) { ::operator delete(memory); }

    // The payload is still intact here; its memory goes only when operator delete frees the block.
    ~Instance() override {
        if (type_->finalize) type_->finalize(payload());
    }

    void* payload() { return reinterpret_cast<char*>(this) + payloadOffset(sizeof(Instance)); }
    const void* payload() const { return const_cast<Instance*>(this)->payload(); }

    // Without an equal callback only the same object is equal. The cast relies on the caller
    // passing an object of the same type.
    bool equals(const Object& other) const override {
        if (!type_->equal) return this == &other;
        return type_->equal(payload(), static_cast<const Instance&>(other).payload());
    }
    CFHashCode hash() const override {
        return type_->hash ? type_->hash(payload()) : Object::hash();
    }
    std::string describe() const override {
        if (type_->copyDescription) {
            CFStringRef text = type_->copyDescription(payload());
            if (text) {
                std::string out =
                    checkedCast<String>(text, kStringTypeID, "CFCopyDescription")->utf8();
                // The callback hands over a reference, released only after the text has been
                // copied into out.
                CFRelease(text);
                return out;
            }
        }
        return defaultDescription(type_->name, this);
    }

private:
    Instance(CFTypeID id, const LxCFRuntimeType* type) : Object(id, false), type_(type) {}
    const LxCFRuntimeType* type_;
};

}  // namespace

const char* typeName(CFTypeID type) {
    static const char* const kBuiltin[] = {
        "CFType", "CFAllocator", "CFNull",       "CFString", "CFNumber", "CFBoolean",
        "CFData", "CFArray",     "CFDictionary", "CFURL",    "CFError",  "CFDate",
    };
    // The array index is the type id, so the order of the names must match the built-in ids.
    if (type < sizeof kBuiltin / sizeof kBuiltin[0]) return kBuiltin[type];
    const LxCFRuntimeType* registered = registeredType(type);
    return registered && registered->name ? registered->name : "CFType";
}

}  // namespace lxcf

using namespace lxcf;

CFTypeID LxCFRuntimeRegisterType(const LxCFRuntimeType* type) {
    if (!type) return 0;
    for (size_t slot = 0; slot < kMaxRegisteredTypes; ++slot) {
        // Reset on every pass, because a failed exchange overwrites it with the slot's current
        // occupant.
        const LxCFRuntimeType* expected = nullptr;
        if (g_types[slot].compare_exchange_strong(expected, type, std::memory_order_acq_rel))
            return kFirstRegisteredTypeID + slot;
    }
    return 0;
}

// The freed slot can be claimed by the next registration, which then receives the same id.
void LxCFRuntimeUnregisterType(CFTypeID typeID) {
    if (typeID < kFirstRegisteredTypeID) return;
    const size_t slot = typeID - kFirstRegisteredTypeID;
    if (slot < kMaxRegisteredTypes) g_types[slot].store(nullptr, std::memory_order_release);
}

CFTypeRef LxCFRuntimeCreateInstance(CFTypeID typeID, size_t payloadSize) {
    const LxCFRuntimeType* type = registeredType(typeID);
    if (!type) return nullptr;
    return toRef(Instance::create(typeID, type, payloadSize));
}

// Requiring a registered id also keeps built-in objects, which have no payload, from being cast to
// Instance.
void* LxCFRuntimeGetPayload(CFTypeRef cf, CFTypeID typeID) {
    if (!registeredType(typeID)) return nullptr;
    Instance* instance = dynamicCast<Instance>(cf, typeID);
    return instance ? instance->payload() : nullptr;
}
