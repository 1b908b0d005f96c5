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
    uint64_t stream_id = 0;  // 0: no stream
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

// Which rows dump shows, oldest first: unset fields do not filter.
struct RecordFilter {
    std::optional<std::string> guid;
    std::optional<int64_t> since_unix_ms;  // received_unix_ms >= this
    std::optional<uint64_t> limit;         // at most this many rows
};

// A column's value (nullopt for NULL) and its number of records.
using ValueCounts = std::vector<std::pair<std::optional<std::string>, uint64_t>>;

struct RecordStats {
    uint64_t records = 0;
    uint64_t distinct_guids = 0;
    uint64_t streams = 0;  // distinct (GUID, stream)
    uint64_t bytes = 0;    // blobs and file contents
    ValueCounts per_module_id;
    ValueCounts per_schema_id;
};

// What one machine has stored in one stream.
struct GuidSummary {
    std::string guid;
    uint64_t stream_id = 0;
    uint64_t records = 0;
    uint64_t min_sequence = 0;
    uint64_t max_sequence = 0;
};

// Read-only access for dump and stats on either database (`db` as for
// OpenRecordStore); each returns "" or the reason it failed.
std::string ForEachStoredRecord(const std::string& db, const RecordFilter& filter,
                                const std::function<void(const StoredRecord&)>& visit);
std::string ReadRecordStats(const std::string& db, RecordStats& stats);
// Every (machine, stream) whose GUID lies in [from, to) (compared byte by byte).
std::string ForEachGuidSummary(const std::string& db, const std::string& from,
                               const std::string& to,
                               const std::function<void(const GuidSummary&)>& visit);

// The owner of a GUID (see RecordStore::Submit).
struct GuidOwner {
    std::string identity;
    int64_t first_unix_ms = 0;  // when its first batch was received
};
// Reads the owner of `guid` (nullopt: none yet); with `reset` releases it
// after reading, so that the next identity to store under it owns it.
// Returns "" or the reason it failed.
std::string GuidOwnerCommand(const std::string& db, const std::string& guid, bool reset,
                             std::optional<GuidOwner>& owner);

// The implementations behind them.
// The schema version a database holds (-1 when it cannot be read).
int SqliteSchemaVersion(const std::string& path);
int PgSchemaVersion(const std::string& url);
std::string SqliteGuidOwner(const std::string& path, const std::string& guid, bool reset,
                            std::optional<GuidOwner>& owner);
std::string PgGuidOwner(const std::string& url, const std::string& guid, bool reset,
                        std::optional<GuidOwner>& owner);
std::string ForEachSqliteRecord(const std::string& path, const RecordFilter& filter,
                                const std::function<void(const StoredRecord&)>& visit);
std::string ReadSqliteStats(const std::string& path, RecordStats& stats);
std::string ForEachPgRecord(const std::string& url, const RecordFilter& filter,
                            const std::function<void(const StoredRecord&)>& visit);
std::string ReadPgStats(const std::string& url, RecordStats& stats);
std::string ForEachSqliteGuidSummary(const std::string& path, const std::string& from,
                                     const std::string& to,
                                     const std::function<void(const GuidSummary&)>& visit);
std::string ForEachPgGuidSummary(const std::string& url, const std::string& from,
                                 const std::string& to,
                                 const std::function<void(const GuidSummary&)>& visit);

// Both databases group a GUID range of the unique (guid, stream, sequence) index.
constexpr char kGuidSummarySql[] =
    "SELECT guid, stream_id, count(*), min(sequence), max(sequence) FROM records"
    " WHERE guid >= $1 AND guid < $2 GROUP BY guid, stream_id ORDER BY guid, stream_id";

// "SELECT guid, stream_id, sequence, ... received_unix_ms FROM records" in StoredRecord's
// order, for both databases.
std::string SelectRecordsSql();

}  // namespace lxfb_server

#endif
