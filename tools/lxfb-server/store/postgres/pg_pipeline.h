#ifndef LXFB_SERVER_PG_PIPELINE_H
#define LXFB_SERVER_PG_PIPELINE_H

#include <libpq-fe.h>

#include "store/postgres/pg_handles.h"

namespace lxfb_server {

// The next command's result in a pipeline; its terminating null is read too.
struct PipelineResult {
    PgResult result;
    ExecStatusType status = PGRES_FATAL_ERROR;
    bool lost = false;  // the connection is gone
};
PipelineResult NextPipelineResult(PGconn* connection);

// Queues a statement without parameters (pipeline mode takes no simple query).
bool SendPgCommand(PGconn* connection, const char* sql);

// Rolls back the open transaction of a pipeline after an error; false when
// the connection is gone.
bool RollBackPipeline(PGconn* connection);

}  // namespace lxfb_server

#endif
