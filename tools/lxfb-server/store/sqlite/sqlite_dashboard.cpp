/*
 * Fills a dashboard snapshot with three queries on a connection the caller has open: module counts
 * per hour, the newest machines, and totals over the machines table. ReadDashboard gives each
 * query to Each as SQL with one callback that binds parameters and one that copies a row into the
 * snapshot. The queries are chained with &&, so the first failure stops the rest and its message
 * stays in the error string, with the snapshot perhaps partly filled.
 */
#include "store/sqlite/sqlite_dashboard.h"

#include <functional>

#include "store/group_rollup.h"
#include "store/record_database.h"

namespace lxfb_server {
namespace {

uint64_t Count(sqlite3_stmt* s, int column) {
    return static_cast<uint64_t>(sqlite3_column_int64(s, column));
}

bool Each(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
          const std::function<void(sqlite3_stmt*)>& row, std::string& error) {
    SqliteStatement statement = Prepare(db, sql, error);
    if (!statement) return false;
    bind(statement.get());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) row(statement.get());
    if (rc == SQLITE_DONE) return true;
    error = sqlite3_errmsg(db);
    return false;
}

}  // namespace

// Reads only the small tables every commit keeps up to date, never records.
bool ReadDashboard(sqlite3* db, const DashboardQuery& query, DashboardSnapshot& out,
                   std::string& error) {
    out = DashboardSnapshot();
    // Both ends are hour starts and BETWEEN includes both, so the current, unfinished hour counts
    // as one of query.hours. With now_unix_ms at 7.4 * kHourMs and hours at 3, last_hour is 7 *
    // kHourMs and first_hour 5 * kHourMs; hours of 0 or less gives the current hour alone.
    const int64_t last_hour = query.now_unix_ms / kHourMs * kHourMs;
    const int64_t first_hour = last_hour - (query.hours > 0 ? query.hours - 1 : 0) * kHourMs;
    return Each(
               db,
               "SELECT hour_start_unix_ms, has_module, module_id, records FROM module_hours"
               " WHERE hour_start_unix_ms BETWEEN ?1 AND ?2 ORDER BY 1, 2, 3",
               [&](sqlite3_stmt* s) {
                   sqlite3_bind_int64(s, 1, first_hour);
                   sqlite3_bind_int64(s, 2, last_hour);
               },
               [&](sqlite3_stmt* s) {
                   DashboardSnapshot::HourModule hour{sqlite3_column_int64(s, 0), std::nullopt,
                                                      Count(s, 3)};
                   // has_module decides, not the text, so an empty module_id with has_module set
                   // stays distinct from nullopt.
                   if (sqlite3_column_int(s, 1) != 0) hour.module_id = SqliteBytes(s, 2);
                   out.hourly.push_back(std::move(hour));
               },
               error) &&
           Each(
               db,
               "SELECT guid, last_received_unix_ms, records, client_subject FROM machines"
               " ORDER BY last_received_unix_ms DESC, guid LIMIT ?1",
               [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, query.newest_machines); },
               [&](sqlite3_stmt* s) {
                   out.newest_machines.push_back({SqliteBytes(s, 0), sqlite3_column_int64(s, 1),
                                                  Count(s, 2), SqliteBytes(s, 3)});
               },
               error) &&
           Each(
               db, "SELECT COUNT(*), COALESCE(SUM(records), 0) FROM machines", [](sqlite3_stmt*) {},
               [&](sqlite3_stmt* s) {
                   out.distinct_guids = Count(s, 0);
                   out.total_records = Count(s, 1);
               },
               error);
}

}  // namespace lxfb_server
