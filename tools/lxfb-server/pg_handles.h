#ifndef LXFB_SERVER_PG_HANDLES_H
#define LXFB_SERVER_PG_HANDLES_H

#include <libpq-fe.h>

#include <memory>

namespace lxfb_server {

struct PgConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PgResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};

using PgConnection = std::unique_ptr<PGconn, PgConnectionCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;

}  // namespace lxfb_server

#endif
