#ifndef LXFB_SERVER_SQLITE_DASHBOARD_H
#define LXFB_SERVER_SQLITE_DASHBOARD_H

#include <string>

#include "store/record_store.h"
#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

// Fills `out` from the record database open on `db`; false with `error` set.
bool ReadDashboard(sqlite3* db, const DashboardQuery& query, DashboardSnapshot& out,
                   std::string& error);

}  // namespace lxfb_server

#endif
