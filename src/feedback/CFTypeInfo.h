// CoreFoundation type identifiers of the settings value types, looked up
// once. TypeInfo<bool> and CFArrayTypeInfo come from the utility library.
#ifndef LX_FEEDBACK_CF_TYPE_INFO_H
#define LX_FEEDBACK_CF_TYPE_INFO_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "LxUtil.h"

namespace lum {
namespace obrix {

template <>
struct TypeInfo<std::string> {
    // CFStringGetTypeID(); the first call computes it, from any thread.
    static CFTypeID GET_CF_TYPE_ID() {
        static const CFTypeID id = CFStringGetTypeID();
        return id;
    }
};

// A number that must convert to T through CF_NUM_TYPE without loss.
template <typename T, CFNumberType NumberType>
struct CFNumberTypeInfo {
    static const CFTypeID CF_TYPE_ID;  // CFNumberGetTypeID(), set at library load
    static constexpr CFNumberType CF_NUM_TYPE = NumberType;
};

template <>
const CFTypeID CFNumberTypeInfo<int, kCFNumberSInt32Type>::CF_TYPE_ID;

using Int32TypeInfo = CFNumberTypeInfo<int, kCFNumberSInt32Type>;

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_CF_TYPE_INFO_H
