#ifndef LXFB_SERVER_PG_MAINTENANCE_H
#define LXFB_SERVER_PG_MAINTENANCE_H

#include <cstdint>
#include <string>

#include "store/postgres/pg_handles.h"
#include "store/record_store.h"

namespace lxfb_server {

// Days after today whose partitions are made ahead, so that no writer waits
// for one at midnight (and an engine's clock a little ahead finds its day).
constexpr int32_t kPartitionDaysAhead = 3;

// Makes the partitions of yesterday to today + kPartitionDaysAhead; with
// `retention_days` > 0 drops the partitions of days before the first day
// kept (today - retention_days + 1) whole, and deletes the rows of such days
// from the default and the undated partitions in small transactions.
bool MaintainPgPartitions(PGconn* connection, int32_t today, int retention_days,
                          std::string& error);

// The oldest dated day kept and the bytes of every partition with indexes.
bool ReadPgStorage(PGconn* connection, StorageSnapshot& out, std::string& error);

}  // namespace lxfb_server

#endif
