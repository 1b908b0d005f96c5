#include "Data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace lxcf {

Data::Data(const UInt8* bytes, size_t length, bool isMutable)
    : Object(kDataTypeID, false), mutable_(isMutable) {
    // With length 0 the pointer may be null, as CFDataCreateMutable passes it, and the vector
    // stays empty.
    if (length > 0) owned_.assign(bytes, bytes + length);
}

Data::Data(const UInt8* bytes, size_t length, CFAllocatorRef deallocator)
    : Object(kDataTypeID, false),
      mutable_(false),
      external_(bytes),
      externalLength_(length),
      deallocator_(deallocator) {}

Data::~Data() {
    // external_ is set just by the no-copy constructor, so owned bytes are left to the vector. A
    // null pointer is not passed to the deallocator.
    if (external_) CFAllocatorDeallocate(deallocator_, const_cast<UInt8*>(external_));
}

bool Data::equals(const Object& other) const {
    const Data& that = static_cast<const Data&>(other);
    // Lengths are compared first, so memcmp never reads past the shorter buffer. Empty data skips
    // it because bytes() may then be null.
    return length() == that.length() &&
           (length() == 0 || std::memcmp(bytes(), that.bytes(), length()) == 0);
}

CFHashCode Data::hash() const {
    // FNV-1a over at most the first 80 bytes: cheap and consistent with equals.
    CFHashCode h = 1469598103934665603UL;
    size_t n = std::min<size_t>(length(), 80);
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes()[i]) * 1099511628211UL;
    // Mixing in the length separates buffers that share their first 80 bytes but are, say, 100 and
    // 200 bytes long. Buffers of equal length that differ only after byte 80 still collide, and
    // equals decides.
    return h ^ length();
}

std::string Data::describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "<CFData %p>{length = %zu}", static_cast<const void*>(this),
                  length());
    return text;
}

CFDataRef makeData(const UInt8* bytes, size_t length, bool isMutable) {
    return reinterpret_cast<CFDataRef>(toRef(new (std::nothrow) Data(bytes, length, isMutable)));
}

}  // namespace lxcf

using namespace lxcf;

namespace {

// Null is accepted only for an empty range: (null, 0) passes, while (null, 4) and any negative
// length fail.
bool validLength(const UInt8* bytes, CFIndex length) {
    return length >= 0 && (bytes || length == 0);
}

Data* mutableData(CFMutableDataRef theData, const char* function) {
    Data* data = asData(theData, function);
    if (!data->isMutable()) fatal(function, "immutable data");
    return data;
}

}  // namespace

CFTypeID CFDataGetTypeID(void) { return kDataTypeID; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (!validLength(bytes, length)) return nullptr;
    return makeData(bytes, static_cast<size_t>(length), false);
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    // On this early return the bytes have not been handed over, so the caller still has to free
    // them.
    if (!validLength(bytes, length)) return nullptr;
    Data* data = new (std::nothrow) Data(bytes, static_cast<size_t>(length), bytesDeallocator);
    return reinterpret_cast<CFDataRef>(toRef(data));
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    const Data* data = asData(theData, "CFDataCreateCopy");
    // Immutable bytes can be shared, so the "copy" is one more reference to the same object.
    // Mutable data needs a real copy, or later edits would show through.
    if (!data->isMutable()) return static_cast<CFDataRef>(CFRetain(theData));
    return makeData(data->bytes(), data->length(), false);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    // The capacity is only checked for sign; it neither reserves space nor limits growth.
    if (capacity < 0) return nullptr;
    return const_cast<CFMutableDataRef>(makeData(nullptr, 0, true));
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    const Data* data = asData(theData, "CFDataCreateMutableCopy");
    if (capacity < 0) return nullptr;
    return const_cast<CFMutableDataRef>(makeData(data->bytes(), data->length(), true));
}

CFIndex CFDataGetLength(CFDataRef theData) {
    return static_cast<CFIndex>(asData(theData, "CFDataGetLength")->length());
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    return asData(theData, "CFDataGetBytePtr")->bytes();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    Data* data = asData(theData, "CFDataGetMutableBytePtr");
    // Immutable data gives null here instead of a fatal error. The pointer goes stale once a
    // length change or an append makes the vector reallocate.
    return data->isMutable() ? data->storage().data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const Data* data = asData(theData, "CFDataGetBytes");
    CFIndex length = static_cast<CFIndex>(data->length());
    // Subtracting location, already known to lie within 0 and length, avoids the overflow that
    // location + length could cause. With 10 bytes, location 8 and length 3 fail because 3 > 2,
    // while location 10 with length 0 is allowed.
    if (range.location < 0 || range.length < 0 || range.location > length ||
        range.length > length - range.location) {
        fatal("CFDataGetBytes", "range out of bounds");
    }
    if (range.length > 0) std::memcpy(buffer, data->bytes() + range.location, range.length);
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    if (length < 0) fatal("CFDataSetLength", "negative length");
    // Growing fills the new bytes with zero; shrinking cuts off the tail.
    mutableData(theData, "CFDataSetLength")->storage().resize(static_cast<size_t>(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    Data* data = mutableData(theData, "CFDataIncreaseLength");
    // Compares against the room left rather than adding first, so a huge extraLength cannot wrap
    // round to a small size.
    if (extraLength < 0 ||
        static_cast<size_t>(extraLength) > data->storage().max_size() - data->length()) {
        fatal("CFDataIncreaseLength", "bad length");
    }
    data->storage().resize(data->length() + static_cast<size_t>(extraLength), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    Data* data = mutableData(theData, "CFDataAppendBytes");
    if (!validLength(bytes, length)) fatal("CFDataAppendBytes", "bad length");
    // Leaves before the pointer is used, since validLength lets null through for length 0.
    if (length == 0) return;
    std::vector<UInt8>& storage = data->storage();
    // Appending a part of the data itself: copy first, the buffer may move.
    std::vector<UInt8> copy(bytes, bytes + length);
    storage.insert(storage.end(), copy.begin(), copy.end());
}
