#ifndef LXFB_SERVER_RECORD_STORE_H
#define LXFB_SERVER_RECORD_STORE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lxfb_upload.pb.h"
#include "sqlite_handles.h"

namespace lxfb_server {

struct StoreResult {
  enum class Outcome {
    kCommitted,   // every record is stored (newly or from before)
    kBusy,        // the database is locked by someone else: try again
    kTooBig,      // a value exceeds the database's limits: never storable
    kFailed,      // anything else (disk full, I/O error)
  };
  Outcome outcome = Outcome::kFailed;
  uint32_t stored = 0;
  uint32_t duplicates = 0;
  std::string error;
};

// Writes batches into the record database, one transaction per batch.
class RecordStore {
 public:
  static std::unique_ptr<RecordStore> Open(const std::string& path,
                                           std::string& error);

  // Inserts every record of `batch`; a (GUID, sequence) already present counts
  // as a duplicate. Returns only after COMMIT, or after a ROLLBACK on failure.
  StoreResult Store(const lxfb::upload::Batch& batch,
                    const std::string& client_subject, int64_t received_unix_ms);

 private:
  explicit RecordStore(SqliteDb db) : db_(std::move(db)) {}

  StoreResult InsertAll(const lxfb::upload::Batch& batch,
                        const std::string& client_subject,
                        int64_t received_unix_ms);

  std::mutex mutex_;  // guards db_ and insert_: one writer transaction at a time
  SqliteDb db_;
  SqliteStatement insert_;
};

}  // namespace lxfb_server

#endif
