// CFData and CFMutableData.
#ifndef LXCF_DATA_H
#define LXCF_DATA_H

#include <CoreFoundation/CFData.h>

#include <vector>

#include "Object.h"

namespace lxcf {

// Has two storage modes: an owned vector, or a borrowed external buffer that is freed through its
// deallocator. Mutable data always uses the vector, because the borrowing constructor sets
// mutable_ to false.
class Data final : public Object {
public:
    // Owned copy of the bytes.
    Data(const UInt8* bytes, size_t length, bool isMutable);
    // Borrowed bytes, handed to `deallocator` at the end.
    Data(const UInt8* bytes, size_t length, CFAllocatorRef deallocator);
    ~Data() override;

    // A non-null external_ selects the borrowed buffer, and length() makes the same choice, so the
    // two always describe the same bytes. A null borrowed pointer falls back to the empty vector
    // and length 0.
    const UInt8* bytes() const { return external_ ? external_ : owned_.data(); }
    size_t length() const { return external_ ? externalLength_ : owned_.size(); }
    bool isMutable() const { return mutable_; }
    std::vector<UInt8>& storage() { return owned_; }  // mutable data only

    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

private:
    const bool mutable_;
    std::vector<UInt8> owned_;
    const UInt8* external_ = nullptr;
    size_t externalLength_ = 0;
    CFAllocatorRef deallocator_ = nullptr;
};

inline Data* asData(CFTypeRef cf, const char* function) {
    return checkedCast<Data>(cf, kDataTypeID, function);
}

CFDataRef makeData(const UInt8* bytes, size_t length, bool isMutable);

}  // namespace lxcf

#endif  // LXCF_DATA_H
