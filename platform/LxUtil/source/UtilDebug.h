// The utility library's own diagnostics: lines in the debug log layout on
// standard error, filtered by the level LxSetUtilDebugLevel sets (default 4,
// so warnings show).
#ifndef LX_UTIL_DEBUG_H
#define LX_UTIL_DEBUG_H

namespace lx {

constexpr int kDefaultUtilDebugLevel = 4;

void UtilLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lx

#endif  // LX_UTIL_DEBUG_H
