#ifndef LXFB_SERVER_PG_GROUP_SQL_H
#define LXFB_SERVER_PG_GROUP_SQL_H

#include <string>

namespace lxfb_server {

// The statements of the PostgreSQL writer. Parameters $1..$3 are per batch
// (GUID, owner identity, received time), shared by the claim and the insert.

// Makes the first identity seen the owner of each new GUID.
std::string PgClaimOwnersSql();
// Every record of the batches whose identity owns their GUID, duplicates
// skipped; returns the stored keys (GUID, stream, sequence).
std::string PgInsertRecordsSql();
// The owner of each GUID of $1.
std::string PgReadOwnersSql();
// The status page's tables: module hours ($1..$4) and machines ($5..$8).
std::string PgRollupSql();

}  // namespace lxfb_server

#endif
