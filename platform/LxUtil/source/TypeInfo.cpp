#include "ExportedApi.h"

namespace lum {
namespace obrix {

// Filled while the library is loaded, before any caller can read them.
CFTypeID TypeInfo<bool>::CF_TYPE_ID = CFBooleanGetTypeID();
CFTypeID CFArrayTypeInfo::CF_TYPE_ID = CFArrayGetTypeID();

}  // namespace obrix
}  // namespace lum
