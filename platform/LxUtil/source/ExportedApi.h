// The library's public declarations, with default visibility: everything
// else in libLxUtil is hidden.
#ifndef LX_UTIL_EXPORTED_API_H
#define LX_UTIL_EXPORTED_API_H

#pragma GCC visibility push(default)
#include "LxUtil.h"
#include "LxUtilTesting.h"
#pragma GCC visibility pop

#endif  // LX_UTIL_EXPORTED_API_H
