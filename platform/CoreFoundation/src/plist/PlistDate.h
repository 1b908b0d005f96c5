// Dates as property lists write them: ISO 8601, UTC, whole seconds.
#ifndef LXCF_PLISTDATE_H
#define LXCF_PLISTDATE_H

#include <CoreFoundation/CFDate.h>

#include <string>

namespace lxcf {

// "YYYY-MM-DDTHH:MM:SSZ", seconds rounded down.
std::string formatPlistDate(CFAbsoluteTime at);

// Exactly the form above (years 0001 to 9999); false otherwise.
bool parsePlistDate(const std::string& text, CFAbsoluteTime& at);

}  // namespace lxcf

#endif  // LXCF_PLISTDATE_H
