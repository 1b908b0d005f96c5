// Dates as property lists write them: ISO 8601, UTC, whole seconds.
#ifndef LXCF_PLISTDATE_H
#define LXCF_PLISTDATE_H

#include <CoreFoundation/CFDate.h>

#include <string>

namespace lxcf {

// "YYYY-MM-DDTHH:MM:SSZ", seconds rounded down; years beyond 9999 take
// more digits, years before 0 a leading "-".
std::string formatPlistDate(CFAbsoluteTime at);

// Exactly the form above, with 4 to 9 year digits; false otherwise.
bool parsePlistDate(const std::string& text, CFAbsoluteTime& at);

}  // namespace lxcf

#endif  // LXCF_PLISTDATE_H
