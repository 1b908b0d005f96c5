#ifndef LXFB_SERVER_PG_CONNECTION_H
#define LXFB_SERVER_PG_CONNECTION_H

#include <string>

#include "store/postgres/pg_handles.h"

namespace lxfb_server {

// Connects to the database of a postgresql:// URL; settings in the URL win
// over the defaults given here (connect timeout, TCP keep-alives). The
// password comes from the URL, PGPASSWORD or the password file (PGPASSFILE,
// ~/.pgpass). Null with `error` set on failure.
PgConnection ConnectPg(const std::string& url, std::string& error);

// Runs `sql` (no parameters, no rows wanted); false with `error` set.
bool ExecPg(PGconn* connection, const char* sql, std::string& error);

// The SQLSTATE of a failed result ("" when there is none, as when the
// connection was lost).
std::string PgSqlState(const PGresult* result);
// The error of `result`, or of the connection when there is no result.
std::string PgError(PGconn* connection, const PGresult* result);

// The URL with any password replaced by "***", for messages and logs.
std::string RedactPgUrl(const std::string& url);

}  // namespace lxfb_server

#endif
