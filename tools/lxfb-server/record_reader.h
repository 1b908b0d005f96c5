#ifndef LXFB_SERVER_RECORD_READER_H
#define LXFB_SERVER_RECORD_READER_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lxfb_server {

// One row of the record database, as dump shows it.
struct StoredRecord {
  std::string guid;
  uint64_t sequence = 0;
  uint64_t batch_id = 0;
  std::array<std::optional<std::string>, 9> properties;  // kPropertyColumns order
  std::optional<std::string> blob;
  std::optional<std::string> file_name;
  std::optional<std::string> file_content;
  std::optional<int64_t> accepted_unix_ms;
  std::optional<std::string> client_subject;
  int64_t received_unix_ms = 0;
};

struct RecordStats {
  uint64_t records = 0;
  uint64_t distinct_guids = 0;
  uint64_t bytes = 0;  // blobs and file contents
  // module_id (nullopt for records without one) and its record count.
  std::vector<std::pair<std::optional<std::string>, uint64_t>> per_module;
};

// Read-only access for dump and stats; each returns "" or the reason it failed.
std::string ForEachStoredRecord(const std::string& db_path,
                                const std::function<void(const StoredRecord&)>& visit);
std::string ReadRecordStats(const std::string& db_path, RecordStats& stats);

}  // namespace lxfb_server

#endif
