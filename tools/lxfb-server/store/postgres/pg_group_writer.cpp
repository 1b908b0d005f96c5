#include "store/postgres/pg_group_writer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/record_columns.h"

namespace lxfb_server {
namespace {

constexpr char kInsertStatement[] = "lxfb_insert_batch";
constexpr char kGroupInsertStatement[] = "lxfb_insert_group";
constexpr int kMaxRetries = 5;  // deadlocks and serialization failures

// One batch: its records unnested from arrays, the duplicates skipped, and
// the status page's tables brought up to date in the same statement.
// ", <prefix>schema_id, ..., <prefix>module_ver"
std::string PropertyNames(const char* prefix) {
  std::string names;
  for (const PropertyColumn& column : kPropertyColumns) {
    names += std::string(", ") + prefix + column.name;
  }
  return names;
}

// ", $first::bytea[], ..." for the nine properties.
std::string PropertyArrays(int first) {
  std::string arrays;
  for (size_t i = 0; i < kPropertyColumns.size(); ++i) {
    arrays += ", $" + std::to_string(first + static_cast<int>(i)) + "::bytea[]";
  }
  return arrays;
}

std::string InsertSql() {
  const std::string properties = PropertyNames("");
  const std::string selected = PropertyNames("r.");
  const std::string arrays = PropertyArrays(6);
  return "WITH stored AS ("
         " INSERT INTO records (guid, sequence, batch_id" + properties +
         ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
         " SELECT $1::bytea, r.sequence, $2::bigint" + selected +
         ", r.blob, r.file_name, r.file_content, r.accepted_unix_ms, $3::bytea, $4::bigint"
         " FROM unnest($5::bigint[]" + arrays +
         ", $15::bytea[], $16::bytea[], $17::bytea[], $18::bigint[])"
         " AS r(sequence" + properties + ", blob, file_name, file_content, accepted_unix_ms)"
         " ON CONFLICT (guid, sequence) DO NOTHING"
         " RETURNING module_id),"
         " hours AS ("
         " INSERT INTO module_hours AS h"
         " (hour_start_unix_ms, has_module, module_id, writer, records)"
         " SELECT $4::bigint / 3600000 * 3600000, m.has_module, m.module_id,"
         " pg_backend_pid(), m.records FROM"
         " (SELECT module_id IS NOT NULL AS has_module,"
         " COALESCE(module_id, ''::bytea) AS module_id, count(*) AS records"
         " FROM stored GROUP BY 1, 2) AS m"
         " ON CONFLICT (hour_start_unix_ms, has_module, module_id, writer)"
         " DO UPDATE SET records = h.records + EXCLUDED.records),"
         " machine AS ("
         " INSERT INTO machines AS m (guid, last_received_unix_ms, records, client_subject)"
         " SELECT $1::bytea, $4::bigint, (SELECT count(*) FROM stored), $3::bytea"
         " ON CONFLICT (guid) DO UPDATE SET"
         " last_received_unix_ms ="
         " GREATEST(m.last_received_unix_ms, EXCLUDED.last_received_unix_ms),"
         " records = m.records + EXCLUDED.records,"
         " client_subject = COALESCE(EXCLUDED.client_subject, m.client_subject))"
         " SELECT count(*) FROM stored";
}

// A whole group in one statement: every record of every batch unnested from
// arrays, in GUID order; the stored keys come back in insertion order.
std::string GroupInsertSql() {
  const std::string properties = PropertyNames("");
  const std::string arrays = PropertyArrays(4);
  return "WITH stored AS ("
         " INSERT INTO records (guid, sequence, batch_id" + properties +
         ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
         " SELECT * FROM unnest($1::bytea[], $2::bigint[], $3::bigint[]" + arrays +
         ", $13::bytea[], $14::bytea[], $15::bytea[], $16::bigint[], $17::bytea[],"
         " $18::bigint[])"
         " ON CONFLICT (guid, sequence) DO NOTHING"
         " RETURNING guid, sequence, module_id, received_unix_ms),"
         " hours AS ("
         " INSERT INTO module_hours AS h"
         " (hour_start_unix_ms, has_module, module_id, writer, records)"
         " SELECT received_unix_ms / 3600000 * 3600000, module_id IS NOT NULL,"
         " COALESCE(module_id, ''::bytea), pg_backend_pid(), count(*)"
         " FROM stored GROUP BY 1, 2, 3"
         " ON CONFLICT (hour_start_unix_ms, has_module, module_id, writer)"
         " DO UPDATE SET records = h.records + EXCLUDED.records),"
         " machine AS ("
         " INSERT INTO machines AS m (guid, last_received_unix_ms, records, client_subject)"
         " SELECT b.guid, b.received, COALESCE(c.records, 0), b.subject"
         " FROM unnest($19::bytea[], $20::bigint[], $21::bytea[]) AS b(guid, received, subject)"
         " LEFT JOIN (SELECT guid, count(*) AS records FROM stored GROUP BY guid) AS c"
         " ON c.guid = b.guid ORDER BY b.guid"
         " ON CONFLICT (guid) DO UPDATE SET"
         " last_received_unix_ms ="
         " GREATEST(m.last_received_unix_ms, EXCLUDED.last_received_unix_ms),"
         " records = m.records + EXCLUDED.records,"
         " client_subject = COALESCE(EXCLUDED.client_subject, m.client_subject))"
         " SELECT guid, sequence FROM stored";
}

// The next command's result in the pipeline; its terminating null is read too.
struct PipelineResult {
  PgResult result;
  ExecStatusType status = PGRES_FATAL_ERROR;
  bool lost = false;  // the connection is gone
};

PipelineResult NextResult(PGconn* connection) {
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

StoreResult Outcome(StoreResult::Outcome outcome, std::string error) {
  StoreResult result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

bool SendCommand(PGconn* connection, const char* sql) {
  return PQsendQueryParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

}  // namespace

bool PgGroupWriter::Connect(std::string& error) {
  connection_ = ConnectPg(url_, error);
  if (!connection_) return false;
  for (const auto& [name, sql] : {std::pair{kInsertStatement, InsertSql()},
                                   std::pair{kGroupInsertStatement, GroupInsertSql()}}) {
    PgResult prepared(PQprepare(connection_.get(), name, sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      error = PgError(connection_.get(), prepared.get());
      Drop();
      return false;
    }
  }
  if (PQenterPipelineMode(connection_.get()) != 1) {
    error = PgError(connection_.get(), nullptr);
    Drop();
    return false;
  }
  return true;
}

void PgGroupWriter::Drop() { connection_.reset(); }

bool PgGroupWriter::CheckAlive() {
  if (!connection_) return false;
  // An idle connection has nothing to read unless the server is saying
  // goodbye (a restart, a terminated backend): then it is not used again.
  pollfd socket{PQsocket(connection_.get()), POLLIN, 0};
  if (poll(&socket, 1, 0) == 0 && PQstatus(connection_.get()) == CONNECTION_OK) return true;
  Drop();
  return false;
}

void PgGroupWriter::AddRecordArrays(const std::vector<const PendingBatch*>& batches) {
  const auto each_record = [&](const auto& add) {
    for (const PendingBatch* pending : batches) {
      for (const lxfb::upload::Record& record : pending->batch->records()) add(*pending, record);
    }
  };
  const auto add_bytes = [&](bool (lxfb::upload::Record::*has)() const,
                             const std::string& (lxfb::upload::Record::*get)() const) {
    PgArrayBuilder& array = params_.AddArray(kPgByteaOid);
    each_record([&](const PendingBatch&, const lxfb::upload::Record& record) {
      if ((record.*has)()) {
        array.AddBytes((record.*get)());
      } else {
        array.AddNull();
      }
    });
  };
  for (const PropertyColumn& column : kPropertyColumns) add_bytes(column.has, column.get);
  add_bytes(&lxfb::upload::Record::has_blob, &lxfb::upload::Record::blob);
  add_bytes(&lxfb::upload::Record::has_file_name, &lxfb::upload::Record::file_name);
  add_bytes(&lxfb::upload::Record::has_file_content, &lxfb::upload::Record::file_content);
  PgArrayBuilder& accepted = params_.AddArray(kPgInt8Oid);
  each_record([&](const PendingBatch&, const lxfb::upload::Record& record) {
    if (record.has_accepted_unix_ms()) {
      accepted.AddInt64(static_cast<int64_t>(record.accepted_unix_ms()));
    } else {
      accepted.AddNull();
    }
  });
}

bool PgGroupWriter::SendInsert(const PendingBatch& pending) {
  const lxfb::upload::Batch& batch = *pending.batch;
  params_.Clear();
  params_.AddBytes(batch.guid());
  params_.AddInt64(static_cast<int64_t>(batch.batch_id()));
  if (pending.client_subject->empty()) {
    params_.AddNull();
  } else {
    params_.AddBytes(*pending.client_subject);
  }
  params_.AddInt64(pending.received_unix_ms);
  PgArrayBuilder& sequences = params_.AddArray(kPgInt8Oid);
  for (const lxfb::upload::Record& record : batch.records()) {
    sequences.AddInt64(static_cast<int64_t>(record.sequence()));
  }
  AddRecordArrays({&pending});
  const char* const* values = params_.values();
  return PQsendQueryPrepared(connection_.get(), kInsertStatement, params_.count(), values,
                             params_.lengths(), params_.formats(), 0) == 1;
}

bool PgGroupWriter::SendGroupInsert(const std::vector<PendingBatch*>& batches) {
  const std::vector<const PendingBatch*> group(batches.begin(), batches.end());
  const auto per_record = [&](uint32_t oid, const auto& add) {
    PgArrayBuilder& array = params_.AddArray(oid);
    for (const PendingBatch* pending : group) {
      for (const lxfb::upload::Record& record : pending->batch->records()) {
        add(array, *pending, record);
      }
    }
    return &array;
  };
  params_.Clear();
  per_record(kPgByteaOid, [](PgArrayBuilder& a, const PendingBatch& p, const lxfb::upload::Record&) {
    a.AddBytes(p.batch->guid());
  });
  per_record(kPgInt8Oid, [](PgArrayBuilder& a, const PendingBatch&, const lxfb::upload::Record& r) {
    a.AddInt64(static_cast<int64_t>(r.sequence()));
  });
  per_record(kPgInt8Oid, [](PgArrayBuilder& a, const PendingBatch& p, const lxfb::upload::Record&) {
    a.AddInt64(static_cast<int64_t>(p.batch->batch_id()));
  });
  // Parameters 4 to 16 in the order of the records table.
  AddRecordArrays(group);
  per_record(kPgByteaOid, [](PgArrayBuilder& a, const PendingBatch& p, const lxfb::upload::Record&) {
    if (p.client_subject->empty()) {
      a.AddNull();
    } else {
      a.AddBytes(*p.client_subject);
    }
  });
  per_record(kPgInt8Oid, [](PgArrayBuilder& a, const PendingBatch& p, const lxfb::upload::Record&) {
    a.AddInt64(p.received_unix_ms);
  });

  // Each machine once, heard from at its latest batch.
  machines_.Clear();
  for (const PendingBatch* pending : group) {
    machines_.AddBatch(pending->batch->guid(), pending->received_unix_ms, 0,
                       *pending->client_subject);
  }
  machines_.Finish();
  PgArrayBuilder& guids = params_.AddArray(kPgByteaOid);
  for (const GroupRollup::Machine& m : machines_.machines()) guids.AddBytes(m.guid);
  PgArrayBuilder& received = params_.AddArray(kPgInt8Oid);
  for (const GroupRollup::Machine& m : machines_.machines()) {
    received.AddInt64(m.last_received_unix_ms);
  }
  PgArrayBuilder& subjects = params_.AddArray(kPgByteaOid);
  for (const GroupRollup::Machine& m : machines_.machines()) {
    if (m.has_client_subject) {
      subjects.AddBytes(m.client_subject);
    } else {
      subjects.AddNull();
    }
  }
  const char* const* values = params_.values();
  return PQsendQueryPrepared(connection_.get(), kGroupInsertStatement, params_.count(), values,
                             params_.lengths(), params_.formats(), 1) == 1;
}

// The stored keys come back in the order the records went in, so one walk
// over both finds each batch's newly stored records; a record that appears
// twice in the group counts for its first batch. Should the order ever
// differ, the keys are looked up instead.
bool PgGroupWriter::CountStoredInGroup(const PGresult* result,
                                       const std::vector<PendingBatch*>& batches) {
  const int rows = PQntuples(result);
  for (int row = 0; row < rows; ++row) {
    if (PQgetlength(result, row, 1) != 8) return false;
  }
  const auto key_at = [result](int row) {
    return std::make_pair(std::string_view(PQgetvalue(result, row, 0),
                                           static_cast<size_t>(PQgetlength(result, row, 0))),
                          static_cast<uint64_t>(ReadPgInt64(PQgetvalue(result, row, 1))));
  };
  int row = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const std::string& guid = batches[b]->batch->guid();
    for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
      if (row < rows && key_at(row) == std::make_pair(std::string_view(guid), record.sequence())) {
        ++stored_[b];
        ++row;
      }
    }
  }
  if (row == rows) return true;

  std::set<std::pair<std::string_view, uint64_t>> stored;
  for (row = 0; row < rows; ++row) stored.insert(key_at(row));
  std::fill(stored_.begin(), stored_.end(), 0);
  for (size_t b = 0; b < batches.size(); ++b) {
    const std::string& guid = batches[b]->batch->guid();
    for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
      if (stored.erase({guid, record.sequence()}) == 1) ++stored_[b];
    }
  }
  return true;
}

PgGroupWriter::Attempt PgGroupWriter::TryOnce(const std::vector<PendingBatch*>& batches,
                                              bool as_one_statement, size_t& refused,
                                              StoreResult& failure) {
  PGconn* connection = connection_.get();
  const auto lost = [&](bool commit_sent) {
    failure = Outcome(StoreResult::Outcome::kBusy,
                      std::string(commit_sent ? "commit outcome unknown: " : "not stored: ") +
                          "lost the database connection: " + PgError(connection, nullptr));
    Drop();
    return Attempt::kFailedAll;
  };

  bool sent = SendCommand(connection, "BEGIN");
  if (as_one_statement) {
    sent = sent && SendGroupInsert(batches);
  } else {
    for (size_t i = 0; sent && i < batches.size(); ++i) sent = SendInsert(*batches[i]);
  }
  sent = sent && SendCommand(connection, "COMMIT") && PQpipelineSync(connection) == 1;
  if (!sent) return lost(false);

  PipelineResult begin = NextResult(connection);
  if (begin.lost) return lost(false);
  stored_.assign(batches.size(), 0);
  bool failed = begin.status != PGRES_COMMAND_OK;
  PgResult first_error = failed ? std::move(begin.result) : nullptr;
  size_t failed_index = batches.size();
  const size_t statements = as_one_statement ? 1 : batches.size();
  for (size_t i = 0; i < statements; ++i) {
    PipelineResult insert = NextResult(connection);
    if (insert.lost) return lost(false);
    bool counted = insert.status == PGRES_TUPLES_OK;
    if (counted && as_one_statement) {
      counted = CountStoredInGroup(insert.result.get(), batches);
    } else if (counted) {
      counted = PQntuples(insert.result.get()) == 1;
      if (counted) {
        stored_[i] = static_cast<uint32_t>(
            std::strtoul(PQgetvalue(insert.result.get(), 0, 0), nullptr, 10));
      }
    }
    if (!counted && !failed) {
      failed = true;
      failed_index = as_one_statement ? batches.size() : i;
      first_error = std::move(insert.result);
    }
  }
  PipelineResult commit = NextResult(connection);
  if (commit.lost) return lost(!failed);
  PipelineResult sync = NextResult(connection);
  if (sync.lost) return lost(!failed);
  if (!failed && commit.status == PGRES_COMMAND_OK) return Attempt::kCommitted;

  if (!failed) first_error = std::move(commit.result);
  const std::string state = PgSqlState(first_error.get());
  const std::string message = PgError(connection, first_error.get());
  // The transaction stays open, aborted, after an error in a pipeline; after
  // a failed COMMIT this is a harmless no-op.
  const bool rolled_back = SendCommand(connection, "ROLLBACK") &&
                           PQpipelineSync(connection) == 1 &&
                           !NextResult(connection).lost && !NextResult(connection).lost;
  if (!rolled_back) return lost(false);

  if (state.rfind("40", 0) == 0) {  // serialization failure, deadlock
    failure = Outcome(StoreResult::Outcome::kBusy, message);
    return Attempt::kRetry;
  }
  const bool unavailable = state.rfind("08", 0) == 0 || state.rfind("57", 0) == 0 ||
                           state == "53300";
  if (as_one_statement && !unavailable) {
    // Whatever the group statement tripped over, one statement per batch
    // tells which batch it was.
    return Attempt::kSplit;
  }
  const bool batch_data = state.rfind("22", 0) == 0 || state.rfind("54", 0) == 0 ||
                          state.rfind("23", 0) == 0 || state.rfind("P0", 0) == 0;
  if (batch_data && failed_index < batches.size()) {
    refused = failed_index;
    failure = Outcome(state.rfind("54", 0) == 0 ? StoreResult::Outcome::kTooBig
                                                : StoreResult::Outcome::kFailed,
                      message);
    return Attempt::kBatchRefused;
  }
  failure = Outcome(unavailable ? StoreResult::Outcome::kBusy : StoreResult::Outcome::kFailed,
                    message);
  return Attempt::kFailedAll;
}

void PgGroupWriter::Write(const std::vector<PendingBatch*>& group) {
  const auto started = std::chrono::steady_clock::now();
  // Every writer takes row locks in GUID order, so two receivers committing
  // the same batches (a client that retried elsewhere) cannot deadlock.
  std::vector<PendingBatch*> batches = group;
  std::stable_sort(batches.begin(), batches.end(), [](PendingBatch* a, PendingBatch* b) {
    return a->batch->guid() < b->batch->guid();
  });
  bool as_one_statement = batches.size() > 1;
  int retries = 0;
  while (!batches.empty()) {
    if (!connection_) {
      for (PendingBatch* pending : batches) {
        pending->result = Outcome(StoreResult::Outcome::kBusy, "database unavailable");
      }
      return;
    }
    size_t refused = 0;
    StoreResult failure;
    switch (TryOnce(batches, as_one_statement, refused, failure)) {
      case Attempt::kCommitted: {
        const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
        for (size_t i = 0; i < batches.size(); ++i) {
          StoreResult& result = batches[i]->result;
          result = Outcome(StoreResult::Outcome::kCommitted, "");
          const uint32_t records = static_cast<uint32_t>(batches[i]->batch->records_size());
          result.stored = std::min(stored_[i], records);
          result.duplicates = records - result.stored;
          result.commit_micros = micros;
        }
        return;
      }
      case Attempt::kSplit:
        as_one_statement = false;
        break;
      case Attempt::kBatchRefused:
        batches[refused]->result = failure;
        batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(refused));
        break;
      case Attempt::kRetry:
        if (++retries <= kMaxRetries) break;
        [[fallthrough]];
      case Attempt::kFailedAll:
        for (PendingBatch* pending : batches) pending->result = failure;
        return;
    }
  }
}

}  // namespace lxfb_server
