// Limits that keep hostile property lists from exhausting the process.
#ifndef LXCF_PLISTLIMITS_H
#define LXCF_PLISTLIMITS_H

#include <cstddef>

namespace lxcf {

// Largest input accepted, in bytes.
constexpr size_t kMaxPlistBytes = 16 * 1024 * 1024;
// Deepest nesting of arrays and dictionaries accepted (the top level is 1).
constexpr size_t kMaxPlistDepth = 128;
// Most objects a binary property list may expand into; objects referenced
// from several places count each time (bounds "billion laughs" graphs).
constexpr size_t kMaxBinaryPlistObjects = 1 << 20;

}  // namespace lxcf

#endif  // LXCF_PLISTLIMITS_H
