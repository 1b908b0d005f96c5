#ifndef LXFB_SERVER_PG_HANDLES_H
#define LXFB_SERVER_PG_HANDLES_H

#include <libpq-fe.h>

#include "CPtr.h"

namespace lxfb_server {

using PgConnection = lx::CPtr<PGconn, PQfinish>;
using PgResult = lx::CPtr<PGresult, PQclear>;

}  // namespace lxfb_server

#endif
