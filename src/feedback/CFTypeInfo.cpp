#include "CFTypeInfo.h"

namespace lum {
namespace obrix {

template <>
const CFTypeID CFNumberTypeInfo<int, kCFNumberSInt32Type>::CF_TYPE_ID = CFNumberGetTypeID();

}  // namespace obrix
}  // namespace lum
