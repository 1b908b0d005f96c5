/*
 * Fills one dashboard snapshot with three SELECTs over the records table: counts per hour and
 * module, the guids heard from last, and the totals. Each goes through a helper that prepares,
 * binds and steps, and a lambda turns every row into a snapshot entry. The calls are chained with
 * &&, so the first failure ends the read with its error text, and rows added before it stay in the
 * snapshot.
 */
#include "sqlite_dashboard.h"

#include <functional>

#include "record_database.h"

namespace lxfb_server {
namespace {

constexpr int64_t kHourMs = 3600 * 1000;

// The length comes from SQLite, not from a terminator, so embedded NUL bytes survive. NULL and
// empty both give "".
std::string Text(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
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

bool ReadDashboard(sqlite3* db, const DashboardQuery& query, DashboardSnapshot& out,
                   std::string& error) {
  out = DashboardSnapshot();
  // The current, partly elapsed hour counts as one of query.hours. With now_unix_ms 7500000 and
  // hours 2: 7500000 / 3600000 is 2, minus 1 is 1, so rows from 3600000 on count. Zero or negative
  // hours act like 1.
  const int64_t first_hour =
      (query.now_unix_ms / kHourMs - (query.hours > 0 ? query.hours - 1 : 0)) * kHourMs;
  const bool ok =
      Each(db,
           "SELECT (received_unix_ms / 3600000) * 3600000, module_id, COUNT(*)"
           " FROM records WHERE received_unix_ms >= ? GROUP BY 1, 2 ORDER BY 1, 2",
           [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, first_hour); },
           [&](sqlite3_stmt* s) {
             DashboardSnapshot::HourModule hour{sqlite3_column_int64(s, 0), std::nullopt,
                                                static_cast<uint64_t>(sqlite3_column_int64(s, 2))};
             // Text would turn NULL into "", so the type is checked first to keep "no module"
             // apart.
             if (sqlite3_column_type(s, 1) != SQLITE_NULL) hour.module_id = Text(s, 1);
             out.hourly.push_back(std::move(hour));
           },
           error) &&
      Each(db,
           "SELECT guid, MAX(received_unix_ms), COUNT(*), client_subject FROM records"
           " GROUP BY guid ORDER BY 2 DESC, guid LIMIT ?",
           [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, query.newest_machines); },
           [&](sqlite3_stmt* s) {
             // SQLite takes the bare client_subject from the row holding the MAX, so it belongs to
             // the guid's latest record.
             out.newest_machines.push_back({Text(s, 0), sqlite3_column_int64(s, 1),
                                            static_cast<uint64_t>(sqlite3_column_int64(s, 2)),
                                            Text(s, 3)});
           },
           error) &&
      Each(db, "SELECT COUNT(*), COUNT(DISTINCT guid) FROM records", [](sqlite3_stmt*) {},
           [&](sqlite3_stmt* s) {
             out.total_records = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
             out.distinct_guids = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
           },
           error);
  return ok;
}

}  // namespace lxfb_server
