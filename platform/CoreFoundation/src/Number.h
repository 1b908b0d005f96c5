// CFNumber and CFBoolean.
#ifndef LXCF_NUMBER_H
#define LXCF_NUMBER_H

#include <CoreFoundation/CFNumber.h>

#include "Object.h"

namespace lxcf {

// Integers are kept in 128 bits so that the whole range a property list can
// carry (INT64_MIN .. UINT64_MAX) fits.
typedef __int128 Integer;

class Number final : public Object {
public:
    Number(CFNumberType storageType, Integer value);
    Number(CFNumberType storageType, double value);

    CFNumberType storageType() const { return storageType_; }
    bool isFloat() const { return isFloat_; }
    Integer integer() const { return integer_; }
    double real() const { return real_; }

    // -1, 0, 1 in numeric order; NaN equals NaN and sorts first.
    int compare(const Number& other) const;

    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

private:
    const CFNumberType storageType_;  // one of kCFNumberSInt8Type ... kCFNumberFloat64Type
    const bool isFloat_;
    const Integer integer_;
    const double real_;
};

// +1 numbers for the property-list readers.
CFNumberRef makeInteger(Integer value);
CFNumberRef makeReal(double value, bool singlePrecision);

inline const Number* asNumber(CFTypeRef cf, const char* function) {
    return checkedCast<const Number>(cf, kNumberTypeID, function);
}

}  // namespace lxcf

#endif  // LXCF_NUMBER_H
