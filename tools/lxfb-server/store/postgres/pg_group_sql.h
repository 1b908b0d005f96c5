#ifndef LXFB_SERVER_PG_GROUP_SQL_H
#define LXFB_SERVER_PG_GROUP_SQL_H

#include <string>

namespace lxfb_server {

// The statements of the PostgreSQL writer. Parameters $1..$3 are per batch
// (GUID, owner identity, received time), shared by the claim and the insert.

// The names a writer connection prepares them under.
constexpr char kClaimStatement[] = "lxfb_claim_owners";
constexpr char kInsertStatement[] = "lxfb_insert_records";
constexpr char kOwnersStatement[] = "lxfb_read_owners";
constexpr char kRollupStatement[] = "lxfb_rollup";
constexpr char kExistingStatement[] = "lxfb_existing_records";

// Makes the first identity seen the owner of each new GUID.
std::string PgClaimOwnersSql();
// Every record of the batches whose identity owns their GUID, duplicates
// skipped; returns the stored keys (GUID, stream, sequence).
std::string PgInsertRecordsSql();
// Which records are stored already: $1 the GUID per batch, then per range of
// sequences the index of its batch (from 1), stream, day, lowest and highest
// sequence; returns the batch index, stream, sequence and day of the stored
// records in the ranges (ranges may hold sequences a batch has not).
std::string PgExistingRecordsSql();
// Binary COPY of records, the columns in PgCopyRows' order.
std::string PgCopyRecordsSql();
// The owner of each GUID of $1.
std::string PgReadOwnersSql();
// The status page's tables: module hours ($1..$4) and machines ($5..$8).
std::string PgRollupSql();

}  // namespace lxfb_server

#endif
