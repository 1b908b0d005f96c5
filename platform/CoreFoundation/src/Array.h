// CFArray and CFMutableArray.
#ifndef LXCF_ARRAY_H
#define LXCF_ARRAY_H

#include <CoreFoundation/CFArray.h>

#include <vector>

#include "Object.h"

namespace lxcf {

// Holds plain pointers and a private copy of the callback table. Whether it may be changed is
// fixed at construction, and isMutable() lets callers check this first.
class Array final : public Object {
public:
    // callBacks NULL: raw pointers.
    Array(const CFArrayCallBacks* callBacks, bool isMutable);
    ~Array() override;

    bool isMutable() const { return mutable_; }
    // Null when the array was made without callbacks. Otherwise it points into this object, so it
    // is good only as long as the array lives.
    const CFArrayCallBacks* callBacks() const { return hasCallBacks_ ? &callBacks_ : nullptr; }
    const std::vector<const void*>& values() const { return values_; }

    void append(const void* value);
    void insert(size_t index, const void* value);
    void set(size_t index, const void* value);
    void remove(size_t index);
    void clear();

    bool valuesEqual(const void* a, const void* b) const;

    bool equals(const Object& other) const override;
    // Uses the count alone, so arrays of equal length share a hash and equals has to tell them
    // apart.
    CFHashCode hash() const override { return values_.size(); }
    std::string describe() const override;

private:
    const void* retained(const void* value) const;
    void releaseValue(const void* value) const;

    const bool mutable_;
    // Needed because a zeroed table by itself could not be told from "no callbacks".
    bool hasCallBacks_;
    CFArrayCallBacks callBacks_{};
    std::vector<const void*> values_;
};

inline Array* asArray(CFTypeRef cf, const char* function) {
    return checkedCast<Array>(cf, kArrayTypeID, function);
}

inline CFMutableArrayRef arrayRef(Array* array) {
    return reinterpret_cast<CFMutableArrayRef>(const_cast<void*>(toRef(array)));
}

}  // namespace lxcf

#endif  // LXCF_ARRAY_H
