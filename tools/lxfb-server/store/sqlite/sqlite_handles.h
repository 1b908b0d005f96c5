#ifndef LXFB_SERVER_SQLITE_HANDLES_H
#define LXFB_SERVER_SQLITE_HANDLES_H

#include <sqlite3.h>

#include "CPtr.h"

namespace lxfb_server {

using SqliteDb = lx::CPtr<sqlite3, sqlite3_close_v2>;
using SqliteStatement = lx::CPtr<sqlite3_stmt, sqlite3_finalize>;

}  // namespace lxfb_server

#endif
