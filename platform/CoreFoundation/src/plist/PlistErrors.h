// The CFError objects that property-list reading and writing report.
#ifndef LXCF_PLISTERRORS_H
#define LXCF_PLISTERRORS_H

#include <CoreFoundation/CFError.h>

#include <string>

namespace lxcf {

// Stores a +1 error with `message` under kCFErrorDescriptionKey into *out,
// when out is not NULL.
void reportPlistError(CFErrorRef* out, CFIndex code, const std::string& message);

}  // namespace lxcf

#endif  // LXCF_PLISTERRORS_H
