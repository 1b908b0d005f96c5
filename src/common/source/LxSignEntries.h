// How an allow- or deny-list entry that could not be deciphered is kept:
// a text that begins with NUL, which no certificate name (a C string) can
// begin with, so it never matches by the leading-part rule and the matching
// decides for it by the list it is on.
#ifndef LX_SIGN_ENTRIES_H
#define LX_SIGN_ENTRIES_H

#include <string>

namespace lum {
namespace obrix {

constexpr char kUndecipherableEntry[] = "\0undecipherable";

inline bool IsUndecipherableEntry(const std::string& entry) {
    return !entry.empty() && entry[0] == '\0';
}

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_ENTRIES_H
