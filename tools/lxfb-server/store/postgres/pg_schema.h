#ifndef LXFB_SERVER_PG_SCHEMA_H
#define LXFB_SERVER_PG_SCHEMA_H

#include <string>

#include "store/postgres/pg_handles.h"

namespace lxfb_server {

// Creates the tables or brings them to the version this server knows, in one
// transaction under an advisory lock, so receivers starting together migrate
// once. False with `error` set, also for a database newer than this server.
bool MigratePgSchema(PGconn* connection, std::string& error);

}  // namespace lxfb_server

#endif
