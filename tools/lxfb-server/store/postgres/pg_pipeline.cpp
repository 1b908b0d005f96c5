#include "store/postgres/pg_pipeline.h"

namespace lxfb_server {

PipelineResult NextPipelineResult(PGconn* connection) {
    PipelineResult next;
    next.result.reset(PQgetResult(connection));
    if (next.result) {
        next.status = PQresultStatus(next.result.get());
        if (next.status != PGRES_PIPELINE_SYNC) {
            while (PgResult extra{PQgetResult(connection)}) {
            }
        }
    }
    next.lost = !next.result || PQstatus(connection) == CONNECTION_BAD;
    return next;
}

bool SendPgCommand(PGconn* connection, const char* sql) {
    return PQsendQueryParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

bool RollBackPipeline(PGconn* connection) {
    // The transaction stays open, aborted, after an error in a pipeline; after
    // a failed COMMIT this is a harmless no-op.
    return SendPgCommand(connection, "ROLLBACK") && PQpipelineSync(connection) == 1 &&
           !NextPipelineResult(connection).lost && !NextPipelineResult(connection).lost;
}

}  // namespace lxfb_server
