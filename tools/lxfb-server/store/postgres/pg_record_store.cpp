#include "store/postgres/pg_record_store.h"

#include <algorithm>
#include <cstdio>

#include "store/group_rollup.h"
#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_params.h"
#include "store/postgres/pg_schema.h"
#include "common/thread_name.h"

namespace lxfb_server {
namespace {

// One group is sent in one round trip; its answers (a few bytes per batch)
// must fit the socket buffers, and a transaction stays bounded.
constexpr GroupCommitQueue::Limits kGroupLimits = {256, 20000, 64u << 20, 8};
constexpr std::chrono::milliseconds kFirstReconnectPause{100};
constexpr std::chrono::milliseconds kMaxReconnectPause{2000};

std::string Bytes(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column),
                     static_cast<size_t>(PQgetlength(result, row, column)));
}

int64_t Int64(const PGresult* result, int row, int column) {
  return ReadPgInt64(PQgetvalue(result, row, column));
}

// Runs `sql` with binary parameters and results; null with `error` set.
PgResult Query(PGconn* connection, const char* sql, PgParams& params, std::string& error) {
  const char* const* values = params.values();
  PgResult result(PQexecParams(connection, sql, params.count(), nullptr, values,
                               params.lengths(), params.formats(), 1));
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return result;
  error = PgError(connection, result.get());
  return nullptr;
}

// libpq's messages span lines (one per host of a multi-host URL); a log
// line and a health answer want one.
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      line += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
    if (i + 1 < text.size()) line += "; ";
  }
  return line;
}

}  // namespace

PgRecordStore::PgRecordStore(std::string url, const StoreOptions& options, size_t connections)
    : url_(std::move(url)),
      log_event_(options.log_event),
      metrics_(connections),
      queue_(kGroupLimits) {}

std::unique_ptr<PgRecordStore> PgRecordStore::Open(const std::string& url,
                                                   const StoreOptions& options,
                                                   std::string& error) {
  const size_t count = static_cast<size_t>(std::max(options.database_connections, 1));
  std::unique_ptr<PgRecordStore> store(new PgRecordStore(url, options, count));
  store->writer_up_.assign(count, false);
  store->writer_was_up_.assign(count, false);
  for (size_t i = 0; i < count; ++i) store->writers_.push_back(std::make_unique<PgGroupWriter>(url));
  // What answers now is connected now, so that a receiver whose database is
  // up takes its first request; what does not, the committers keep trying.
  std::string unavailable;
  store->reader_ = ConnectPg(url, unavailable);
  if (store->reader_) {
    std::lock_guard<std::mutex> lock(store->schema_mutex_);
    if (!MigratePgSchema(store->reader_.get(), error)) return nullptr;
    store->schema_ready_ = true;
  }
  for (size_t i = 0; i < count && store->reader_; ++i) {
    if (!store->ConnectWriter(i, unavailable)) break;
  }
  if (store->writers_up_ == 0) {
    store->NoteUnreachable(unavailable);
    std::lock_guard<std::mutex> lock(store->state_mutex_);
    store->queue_.SetAcceptingWork(false, "database unavailable: " + store->last_error_);
  }
  for (size_t i = 0; i < count; ++i) {
    store->committers_.emplace_back([s = store.get(), i] { s->CommitLoop(i); });
  }
  return store;
}

PgRecordStore::~PgRecordStore() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    closing_ = true;
  }
  closing_cv_.notify_all();
  queue_.Close();
  for (std::thread& committer : committers_) committer.join();
}

void PgRecordStore::Submit(PendingBatch& pending) {
  pending.queued_at = std::chrono::steady_clock::now();
  queue_.Submit(pending);
}

void PgRecordStore::Log(const std::string& message) const {
  if (log_event_) {
    log_event_(message);
  } else {
    std::fprintf(stderr, "lxfb-server: %s\n", message.c_str());
  }
}

bool PgRecordStore::EnsureSchema(std::string& error) {
  std::lock_guard<std::mutex> lock(schema_mutex_);
  if (schema_ready_) return true;
  PgConnection connection = ConnectPg(url_, error);
  if (!connection) return false;
  if (!MigratePgSchema(connection.get(), error)) {
    Log("database schema not ready: " + OneLine(error));
    return false;
  }
  schema_ready_ = true;
  return true;
}

bool PgRecordStore::ConnectWriter(size_t index, std::string& error) {
  if (!EnsureSchema(error) || !writers_[index]->Connect(error)) {
    metrics_.ConnectFailed();
    NoteUnreachable(error);
    SetWriterUp(index, false, error);
    return false;
  }
  SetWriterUp(index, true, "");
  return true;
}

void PgRecordStore::NoteUnreachable(const std::string& error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  last_error_ = OneLine(error);
  if (database_lost_logged_) return;
  database_lost_logged_ = true;
  lost_at_ = std::chrono::steady_clock::now();
  Log("database unavailable: " + last_error_ + "; reconnecting");
}

void PgRecordStore::SetWriterUp(size_t index, bool up, const std::string& error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!error.empty()) last_error_ = OneLine(error);
  if (up && database_lost_logged_) {
    database_lost_logged_ = false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at_).count();
    char text[64];
    std::snprintf(text, sizeof text, "database available again after %.1f s", seconds);
    Log(text);
  }
  if (writer_up_[index] == up) return;
  writer_up_[index] = up;
  if (up) {
    ++writers_up_;
    metrics_.ConnectionUp(writer_was_up_[index]);
    writer_was_up_[index] = true;
  } else {
    --writers_up_;
    metrics_.ConnectionLost();
  }
  if (writers_up_ == 0) {
    queue_.SetAcceptingWork(false, "database unavailable: " + last_error_);
    metrics_.SetAvailable(false);
  } else if (up && writers_up_ == 1) {
    queue_.SetAcceptingWork(true, "");
    metrics_.SetAvailable(true);
  }
}

void PgRecordStore::RefuseQueuedWhileDown(const std::string& error) {
  // Whoever queued before the last connection went down is answered now
  // instead of waiting for the database to come back.
  std::vector<PendingBatch*> group;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (writers_up_ > 0) return;
    }
    if (!queue_.TryTakeGroup(group)) return;
    for (PendingBatch* pending : group) {
      pending->result.outcome = StoreResult::Outcome::kBusy;
      pending->result.error = "database unavailable: " + OneLine(error);
    }
    queue_.Complete(group);
  }
}

bool PgRecordStore::PauseUnlessClosing(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return !closing_cv_.wait_for(lock, pause, [this] { return closing_; });
}

void PgRecordStore::CommitLoop(size_t index) {
  NameThisThread("lxfb-commit");
  PgGroupWriter& writer = *writers_[index];
  std::vector<PendingBatch*> group;
  std::chrono::milliseconds pause = kFirstReconnectPause;
  for (;;) {
    if (!writer.connected()) {
      std::string error;
      if (!ConnectWriter(index, error)) {
        RefuseQueuedWhileDown(error);
        if (!PauseUnlessClosing(pause)) {
          // Closing: the queue refuses new work; answer what is left.
          while (queue_.TryTakeGroup(group)) {
            for (PendingBatch* pending : group) {
              pending->result.outcome = StoreResult::Outcome::kBusy;
              pending->result.error = "the store is closing";
            }
            queue_.Complete(group);
          }
          return;
        }
        pause = std::min(pause * 2, kMaxReconnectPause);
        continue;
      }
      pause = kFirstReconnectPause;
    }
    if (!queue_.TakeGroup(group)) return;
    const auto taken = std::chrono::steady_clock::now();
    size_t records = 0;
    for (const PendingBatch* pending : group) {
      records += static_cast<size_t>(pending->batch->records_size());
      metrics_.ObserveQueueWait(std::chrono::duration<double>(taken - pending->queued_at).count());
    }
    metrics_.ObserveGroup(group.size(), records);
    // A connection the server closed while idle (a restart) is made again
    // before the group is trusted to it.
    if (!writer.CheckAlive()) {
      std::string error;
      if (writer.Connect(error)) {
        metrics_.ConnectionLost();
        metrics_.ConnectionUp(true);
        SetWriterUp(index, true, "");
      } else {
        metrics_.ConnectFailed();
        NoteUnreachable(error);
        SetWriterUp(index, false, error);  // counts the loss
      }
    }
    writer.Write(group);
    queue_.Complete(group);
    if (!writer.connected()) SetWriterUp(index, false, "lost the database connection");
  }
}

bool PgRecordStore::ReconnectReaderLocked(std::string& error) {
  reader_ = ConnectPg(url_, error);
  return reader_ != nullptr;
}

bool PgRecordStore::Ping(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (writers_up_ == 0) {
      error = "database unavailable: " + last_error_;
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(read_mutex_);
  if (reader_ && ExecPg(reader_.get(), "SELECT 1", error)) return true;
  // Once more on a new connection: the old one may predate a restart.
  return ReconnectReaderLocked(error) && ExecPg(reader_.get(), "SELECT 1", error);
}

bool PgRecordStore::Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                              std::string& error) {
  out = DashboardSnapshot();
  const int64_t last_hour = query.now_unix_ms / kHourMs * kHourMs;
  const int64_t first_hour = last_hour - (query.hours > 0 ? query.hours - 1 : 0) * kHourMs;
  {
    // No wait for a connect timeout while the committers know it is down.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (writers_up_ == 0) {
      error = "database unavailable: " + last_error_;
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(read_mutex_);
  if (!reader_ || PQstatus(reader_.get()) != CONNECTION_OK) {
    if (!ReconnectReaderLocked(error)) return false;
  }
  PGconn* connection = reader_.get();
  PgParams params;
  params.AddInt64(first_hour);
  params.AddInt64(last_hour);
  PgResult hours = Query(connection,
                         "SELECT hour_start_unix_ms, has_module, module_id, sum(records)::bigint"
                         " FROM module_hours WHERE hour_start_unix_ms BETWEEN $1 AND $2"
                         " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                         params, error);
  if (!hours) return false;
  for (int row = 0; row < PQntuples(hours.get()); ++row) {
    DashboardSnapshot::HourModule hour{Int64(hours.get(), row, 0), std::nullopt,
                                       static_cast<uint64_t>(Int64(hours.get(), row, 3))};
    if (*PQgetvalue(hours.get(), row, 1) != 0) hour.module_id = Bytes(hours.get(), row, 2);
    out.hourly.push_back(std::move(hour));
  }

  params.Clear();
  params.AddInt64(query.newest_machines);
  PgResult machines = Query(connection,
                            "SELECT guid, last_received_unix_ms, records, client_subject"
                            " FROM machines ORDER BY last_received_unix_ms DESC, guid LIMIT $1",
                            params, error);
  if (!machines) return false;
  for (int row = 0; row < PQntuples(machines.get()); ++row) {
    out.newest_machines.push_back({Bytes(machines.get(), row, 0), Int64(machines.get(), row, 1),
                                   static_cast<uint64_t>(Int64(machines.get(), row, 2)),
                                   Bytes(machines.get(), row, 3)});
  }

  params.Clear();
  PgResult totals = Query(connection,
                          "SELECT count(*), COALESCE(sum(records), 0)::bigint FROM machines",
                          params, error);
  if (!totals || PQntuples(totals.get()) != 1) return false;
  out.distinct_guids = static_cast<uint64_t>(Int64(totals.get(), 0, 0));
  out.total_records = static_cast<uint64_t>(Int64(totals.get(), 0, 1));
  return true;
}

}  // namespace lxfb_server
