#include "store/postgres/pg_record_store.h"

#include <algorithm>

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

}  // namespace

PgRecordStore::PgRecordStore(std::string url)
    : url_(std::move(url)), queue_(kGroupLimits) {}

std::unique_ptr<PgRecordStore> PgRecordStore::Open(const std::string& url, int connections,
                                                   std::string& error) {
  std::unique_ptr<PgRecordStore> store(new PgRecordStore(url));
  store->reader_ = ConnectPg(url, error);
  if (!store->reader_ || !MigratePgSchema(store->reader_.get(), error)) return nullptr;
  const size_t count = static_cast<size_t>(std::max(connections, 1));
  for (size_t i = 0; i < count; ++i) {
    auto writer = std::make_unique<PgGroupWriter>(url);
    if (!writer->Connect(error)) return nullptr;
    store->writers_.push_back(std::move(writer));
  }
  store->writer_up_.assign(count, true);
  store->writers_up_ = count;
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

void PgRecordStore::Submit(PendingBatch& pending) { queue_.Submit(pending); }

void PgRecordStore::SetWriterUp(size_t index, bool up, const std::string& error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!error.empty()) last_error_ = error;
  if (writer_up_[index] == up) return;
  writer_up_[index] = up;
  if (up) {
    ++writers_up_;
  } else {
    --writers_up_;
  }
  if (writers_up_ == 0) {
    queue_.SetAcceptingWork(false, "database unavailable: " + last_error_);
  } else if (up && writers_up_ == 1) {
    queue_.SetAcceptingWork(true, "");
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
      if (!writer.Connect(error)) {
        SetWriterUp(index, false, error);
        // Whoever queued before the last connection went down is answered
        // now instead of waiting for the database to come back.
        bool any_up = false;
        {
          std::lock_guard<std::mutex> lock(state_mutex_);
          any_up = writers_up_ > 0;
        }
        while (!any_up && queue_.TryTakeGroup(group)) {
          for (PendingBatch* pending : group) {
            pending->result.outcome = StoreResult::Outcome::kBusy;
            pending->result.error = "database unavailable: " + error;
          }
          queue_.Complete(group);
        }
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
      SetWriterUp(index, true, "");
      pause = kFirstReconnectPause;
    }
    if (!queue_.TakeGroup(group)) return;
    // A connection the server closed while idle (a restart) is made again
    // before the group is trusted to it.
    if (!writer.CheckAlive()) {
      std::string error;
      if (!writer.Connect(error)) SetWriterUp(index, false, error);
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
