// CFDate.
#ifndef LXCF_DATE_H
#define LXCF_DATE_H

#include <CoreFoundation/CFDate.h>

#include <cmath>

#include "Object.h"

namespace lxcf {

class Date final : public Object {
public:
    explicit Date(CFAbsoluteTime at) : Object(kDateTypeID, false), at_(at) {}
    CFAbsoluteTime at() const { return at_; }
    // NaN equals NaN, so that a copy of any date equals the original.
    bool equals(const Object& other) const override {
        CFAbsoluteTime that = static_cast<const Date&>(other).at_;
        return at_ == that || (std::isnan(at_) && std::isnan(that));
    }
    CFHashCode hash() const override;
    std::string describe() const override;

private:
    const CFAbsoluteTime at_;
};

inline const Date* asDate(CFTypeRef cf, const char* function) {
    return checkedCast<const Date>(cf, kDateTypeID, function);
}

}  // namespace lxcf

#endif  // LXCF_DATE_H
