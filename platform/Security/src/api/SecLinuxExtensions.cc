/*
 * Hands the path on as a std::string, which cannot be built from null.
 */
#include <Security/SecLinuxExtensions.h>

#include "AnchorsPath.h"

extern "C" void SecLinuxSetAnchorsFile(const char* path) {
    lxsec::setAnchorsFileOverride(path == nullptr ? std::string() : std::string(path));
}
