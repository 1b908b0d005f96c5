#include "Array.h"

#include <new>

#include "String.h"
#include "TypeCallBacks.h"

namespace lxcf {

// The callback struct is copied, so the caller's may go away afterwards. hasCallBacks_ records
// whether one was given at all; without it values are plain pointers.
Array::Array(const CFArrayCallBacks* callBacks, bool isMutable)
    : Object(kArrayTypeID, false), mutable_(isMutable), hasCallBacks_(callBacks != nullptr) {
    if (callBacks) callBacks_ = *callBacks;
}

Array::~Array() { clear(); }

// Store the returned pointer, not the argument: a retain callback may answer a different one. The
// callbacks receive NULL as allocator.
const void* Array::retained(const void* value) const {
    return hasCallBacks_ && callBacks_.retain ? callBacks_.retain(nullptr, value) : value;
}

void Array::releaseValue(const void* value) const {
    if (hasCallBacks_ && callBacks_.release) callBacks_.release(nullptr, value);
}

void Array::append(const void* value) { values_.push_back(retained(value)); }

void Array::insert(size_t index, const void* value) {
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), retained(value));
}

void Array::set(size_t index, const void* value) {
    const void* old = values_[index];
    values_[index] = retained(value);  // retain first: value may be the old one
    releaseValue(old);
}

// The slot is erased before the release, because releasing may run foreign code that looks at this
// array and must not find the dying value there.
void Array::remove(size_t index) {
    const void* old = values_[index];
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
    releaseValue(old);
}

// Emptying the member first means that release callbacks which reach this array again see it
// already empty, and the loop runs over a vector they cannot change.
void Array::clear() {
    std::vector<const void*> old;
    old.swap(values_);
    for (const void* value : old) releaseValue(value);
}

// Identical pointers are equal without asking the callback, which also covers two NULLs. With no
// equal callback, identity is the only test.
bool Array::valuesEqual(const void* a, const void* b) const {
    if (a == b) return true;
    return hasCallBacks_ && callBacks_.equal && callBacks_.equal(a, b);
}

// The cast is unchecked, so the caller must pass another Array. Order matters, and this array's
// callbacks decide, not those of the other one.
bool Array::equals(const Object& other) const {
    const Array& that = static_cast<const Array&>(other);
    if (values_.size() != that.values_.size()) return false;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (!valuesEqual(values_[i], that.values_[i])) return false;
    }
    return true;
}

std::string Array::describe() const {
    std::string out = "(";
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i) out += ", ";
        if (hasCallBacks_ && callBacks_.copyDescription) {
            CFStringRef text = callBacks_.copyDescription(values_[i]);
            // The callback returns a +1 string, so its text is copied out before the release. A
            // NULL result falls through to the default description.
            if (text) {
                out += asString(text, "CFCopyDescription")->utf8();
                CFRelease(text);
                continue;
            }
        }
        out += defaultDescription("value", values_[i]);
    }
    return out + ")";
}

}  // namespace lxcf

using namespace lxcf;

namespace {

// A cast can turn an immutable reference into a CFMutableArrayRef, so every mutating function
// passes through this run-time check.
Array* mutableArray(CFMutableArrayRef theArray, const char* function) {
    Array* array = asArray(theArray, function);
    if (!array->isMutable()) fatal(function, "immutable array");
    return array;
}

void checkRange(const Array* array, CFRange range, const char* function) {
    CFIndex count = static_cast<CFIndex>(array->values().size());
    // Comparing length with count - location avoids the sum location + length, which could
    // overflow. With 5 values, {3, 2} passes, {3, 3} fails because 3 > 2, and the empty range {5,
    // 0} is allowed.
    if (range.location < 0 || range.length < 0 || range.location > count ||
        range.length > count - range.location) {
        fatal(function, "range out of bounds");
    }
}

// limit is exclusive: callers pass the count to reach an existing value, or count + 1 where one
// past the end is valid. The sign is tested first, as a negative index would become huge when
// cast.
size_t checkIndex(CFIndex idx, size_t limit, const char* function) {
    if (idx < 0 || static_cast<size_t>(idx) >= limit) fatal(function, "index out of bounds");
    return static_cast<size_t>(idx);
}

}  // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainCallBack, releaseCallBack,
                                                CFCopyDescription, CFEqual};

CFTypeID CFArrayGetTypeID(void) { return kArrayTypeID; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (!values && numValues > 0)) return nullptr;
    Array* array = new (std::nothrow) Array(callBacks, false);
    if (!array) return nullptr;
    for (CFIndex i = 0; i < numValues; ++i) array->append(values[i]);
    return arrayRef(array);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray) {
    Array* source = asArray(theArray, "CFArrayCreateCopy");
    // An immutable source cannot change, so another reference to it serves as the copy. Only a
    // mutable source is duplicated, value by value, with its callbacks.
    if (!source->isMutable()) return static_cast<CFArrayRef>(CFRetain(theArray));
    return CFArrayCreate(allocator, const_cast<const void**>(source->values().data()),
                         static_cast<CFIndex>(source->values().size()), source->callBacks());
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    // capacity is only checked for its sign; it neither reserves space nor limits growth.
    if (capacity < 0) return nullptr;
    return arrayRef(new (std::nothrow) Array(callBacks, true));
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
    Array* source = asArray(theArray, "CFArrayCreateMutableCopy");
    if (capacity < 0) return nullptr;
    Array* array = new (std::nothrow) Array(source->callBacks(), true);
    if (!array) return nullptr;
    for (const void* value : source->values()) array->append(value);
    return arrayRef(array);
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    return static_cast<CFIndex>(asArray(theArray, "CFArrayGetCount")->values().size());
}

// The pointer is borrowed: it may dangle once the array drops the value, unless the caller retains
// it.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    Array* array = asArray(theArray, "CFArrayGetValueAtIndex");
    return array->values()[checkIndex(idx, array->values().size(), "CFArrayGetValueAtIndex")];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    Array* array = asArray(theArray, "CFArrayGetValues");
    checkRange(array, range, "CFArrayGetValues");
    // The output starts at values[0] whatever the location, so the buffer needs range.length
    // slots. Nothing is retained for the caller.
    for (CFIndex i = 0; i < range.length; ++i) values[i] = array->values()[range.location + i];
}

// The index returned counts from the start of the array, not of the range: with range {2, 3}, a
// match on the last value searched gives 4.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    Array* array = asArray(theArray, "CFArrayGetFirstIndexOfValue");
    checkRange(array, range, "CFArrayGetFirstIndexOfValue");
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (array->valuesEqual(array->values()[i], value)) return i;
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void* context) {
    Array* array = asArray(theArray, "CFArrayApplyFunction");
    checkRange(array, range, "CFArrayApplyFunction");
    if (!applier) return;
    // The range is checked once, before the loop, so the applier must not remove values from this
    // array: later indexes could then lie past its end.
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        applier(array->values()[i], context);
    }
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    mutableArray(theArray, "CFArrayAppendValue")->append(value);
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    Array* array = mutableArray(theArray, "CFArrayInsertValueAtIndex");
    // An index equal to the count appends: with 3 values, 0 to 3 are accepted and 4 is fatal.
    array->insert(checkIndex(idx, array->values().size() + 1, "CFArrayInsertValueAtIndex"), value);
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    Array* array = mutableArray(theArray, "CFArraySetValueAtIndex");
    // Setting one past the end appends, as on the platform.
    size_t index = checkIndex(idx, array->values().size() + 1, "CFArraySetValueAtIndex");
    // This case must stay apart from set(), which reads the old value at index, and there is none
    // one past the end.
    if (index == array->values().size()) {
        array->append(value);
    } else {
        array->set(index, value);
    }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    Array* array = mutableArray(theArray, "CFArrayRemoveValueAtIndex");
    // Here the limit is the count itself, so an empty array rejects every index.
    array->remove(checkIndex(idx, array->values().size(), "CFArrayRemoveValueAtIndex"));
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    mutableArray(theArray, "CFArrayRemoveAllValues")->clear();
}
