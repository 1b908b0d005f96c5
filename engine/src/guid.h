#pragma once

#include <string>

namespace lxfb {

constexpr unsigned kGuidTextBytes = 36;

// A random RFC 4122 version-4 UUID in lower-case text; false when the
// random generator fails.
bool makeRandomGuid(std::string* text);

}  // namespace lxfb
