// lx::DlHandle: the one owner of a loaded library's handle, as dlopen()
// (or a call that loads through it) answers one; closed with dlclose().
#ifndef LX_DL_HANDLE_H
#define LX_DL_HANDLE_H

#include <dlfcn.h>

#include "CPtr.h"

namespace lx {

using DlHandle = CPtr<void, dlclose>;

}  // namespace lx

#endif  // LX_DL_HANDLE_H
