// The PostgreSQL writer's first try at a group: its new records by binary
// COPY, which the database writes a page at a time (one WAL record per page
// rather than per row, no speculative insertion), where INSERT ... ON
// CONFLICT writes row by row.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_sql.h"
#include "store/postgres/pg_group_writer.h"
#include "store/postgres/pg_pipeline.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

// The view points into `result` and is valid only as long as that lives. The length is asked for
// separately because binary values may contain zero bytes.
std::string_view BytesAt(const PGresult* result, int row, int column) {
    return std::string_view(PQgetvalue(result, row, column),
                            static_cast<size_t>(PQgetlength(result, row, column)));
}

// COPY and COMMIT in one simple query: after the copied data the COMMIT runs
// without another round trip; should the COPY fail, the server skips it.
const std::string& CopyAndCommitSql() {
    static const std::string sql = PgCopyRecordsSql() + "; COMMIT";
    return sql;
}

// Sequences this far apart or closer share a range: a scan over a gap reads
// at most this many rows that are not asked for.
constexpr uint64_t kMaxRangeGap = 32;

}  // namespace

// Reduces the records of each batch to inclusive sequence ranges per stream and day, so that the
// database is asked about a few ranges rather than every record. Sequences 1, 5, 37 and 80 have
// gaps of 4, 32 and 43 and give the ranges 1-37 and 80-80.
void PgGroupWriter::FindSequenceRanges(const std::vector<PendingBatch*>& batches,
                                       std::vector<SequenceRange>& ranges) {
    ranges.clear();
    // The database compares the sequences as signed numbers.
    std::vector<std::tuple<int64_t, int64_t, int64_t>> keys;  // stream, day, sequence
    for (size_t b = 0; b < batches.size(); ++b) {
        keys.clear();
        for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
            keys.emplace_back(static_cast<int64_t>(StreamOf(record)), RecordDay(record),
                              static_cast<int64_t>(record.sequence()));
        }
        // Sorting brings neighbouring sequences together, so comparing with the last range is
        // enough.
        std::sort(keys.begin(), keys.end());
        // Batches are numbered from 1 here, and PickNewRecords matches the returned rows by the
        // same number.
        const auto batch = static_cast<int64_t>(b + 1);
        for (const auto& [stream, day, sequence] : keys) {
            // Unsigned subtraction gives the right gap even where the signed difference would
            // overflow. A repeated sequence has gap 0 and leaves the range as it is.
            SequenceRange* last = ranges.empty() ? nullptr : &ranges.back();
            if (last != nullptr && last->batch == batch && last->stream == stream &&
                last->day == day &&
                static_cast<uint64_t>(sequence) - static_cast<uint64_t>(last->high) <=
                    kMaxRangeGap) {
                last->high = sequence;
            } else {
                ranges.push_back({batch, stream, day, sequence, sequence});
            }
        }
    }
}

// Queues the transaction's start and its three checks without waiting for any answer, so they
// share one round trip. TryCopy has to read the results in this same order, with the sync's last.
// False means that something could not be queued.
bool PgGroupWriter::SendCopyChecks(const std::vector<PendingBatch*>& batches) {
    params_.Clear();
    PgArrayBuilder& guids = params_.AddArray(kPgByteaOid);
    for (const PendingBatch* p : batches) guids.AddBytes(p->batch->guid());
    PgArrayBuilder& identities = params_.AddArray(kPgByteaOid);
    for (const PendingBatch* p : batches) identities.AddBytes(IdentityOf(*p));
    PgArrayBuilder& received = params_.AddArray(kPgInt8Oid);
    for (const PendingBatch* p : batches) received.AddInt64(p->received_unix_ms);

    check_params_.Clear();
    PgArrayBuilder& check_guids = check_params_.AddArray(kPgByteaOid);
    for (const PendingBatch* p : batches) check_guids.AddBytes(p->batch->guid());
    FindSequenceRanges(batches, ranges_);
    // A builder lives until the next AddArray: each array is filled in turn.
    for (int64_t SequenceRange::*field :
         {&SequenceRange::batch, &SequenceRange::stream, &SequenceRange::day, &SequenceRange::low,
          &SequenceRange::high}) {
        PgArrayBuilder& array = check_params_.AddArray(kPgInt8Oid);
        for (const SequenceRange& range : ranges_) array.AddInt64(range.*field);
    }
    PGconn* connection = connection_.get();
    // The claim takes all three arrays and the owners statement only the first, so the GUIDs must
    // be added first. The last argument of each call is the result format: the owners and existing
    // rows come back in binary, as BytesAt and the ReadPg functions expect.
    const char* const* values = params_.values();
    return SendPgCommand(connection, "BEGIN") &&
           PQsendQueryPrepared(connection, kClaimStatement, 3, values, params_.lengths(),
                               params_.formats(), 0) == 1 &&
           PQsendQueryPrepared(connection, kOwnersStatement, 1, values, params_.lengths(),
                               params_.formats(), 1) == 1 &&
           PQsendQueryPrepared(connection, kExistingStatement, check_params_.count(),
                               check_params_.values(), check_params_.lengths(),
                               check_params_.formats(), 1) == 1 &&
           PQpipelineSync(connection) == 1;
}

// Decides which records to copy and leaves them in `rows_`, with pointers to them per batch in
// `stored_`. Needs `owners_` filled for these batches. A record is known by its ordinal, its
// position counted across all batches, so each pass has to walk them in the same order.
void PgGroupWriter::PickNewRecords(const std::vector<PendingBatch*>& batches,
                                   const PGresult* existing) {
    size_t total = 0;
    for (const PendingBatch* p : batches) total += static_cast<size_t>(p->batch->records_size());
    // What the database holds of the ranges: usually nothing.
    std::set<std::tuple<int64_t, int64_t, int64_t, int32_t>> found;
    for (int row = 0; row < PQntuples(existing); ++row) {
        found.emplace(
            ReadPgInt64(PQgetvalue(existing, row, 0)), ReadPgInt64(PQgetvalue(existing, row, 1)),
            ReadPgInt64(PQgetvalue(existing, row, 2)), ReadPgInt32(PQgetvalue(existing, row, 3)));
    }
    // One flag per ordinal: with batches of 2 and 3 records, the second batch has flags 2 to 4.
    std::vector<bool> skip(total, false);
    if (!found.empty()) {
        size_t ordinal = 0;
        for (size_t b = 0; b < batches.size(); ++b) {
            for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
                // The members must be in the order of `found`: batch, stream, sequence, day. A
                // range may also return rows nobody asked for; they match no record here and have
                // no effect.
                skip[ordinal++] =
                    found.count({static_cast<int64_t>(b + 1),
                                 static_cast<int64_t>(StreamOf(record)),
                                 static_cast<int64_t>(record.sequence()), RecordDay(record)}) == 1;
            }
        }
    }
    // A key twice among the records to copy would fail the COPY: only the
    // first of them is stored, as ON CONFLICT DO NOTHING would have it.
    using Key = std::tuple<std::string_view, uint64_t, uint64_t, int32_t, size_t>;
    // Keyed by GUID rather than batch number, so a record sent in two batches of one machine is
    // caught as well. The ordinal comes last, which sorts the earliest copy first.
    std::vector<Key> keys;
    keys.reserve(total);
    size_t ordinal = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        // A batch whose identity differs from the owner found for its GUID has all of its records
        // skipped.
        const bool allowed = owners_[b] == IdentityOf(*batches[b]);
        for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
            if (!allowed) {
                skip[ordinal] = true;
            } else if (!skip[ordinal]) {
                keys.emplace_back(batches[b]->batch->guid(), StreamOf(record), record.sequence(),
                                  RecordDay(record), ordinal);
            }
            // Advances for skipped records too, or the later flags would belong to the wrong
            // records.
            ++ordinal;
        }
    }
    std::sort(keys.begin(), keys.end());
    // Equal keys are neighbours after the sort. If ordinals 3 and 7 share a key, 7 is skipped; a
    // third copy is compared with 7 and skipped in turn.
    for (size_t i = 1; i < keys.size(); ++i) {
        if (std::get<0>(keys[i]) == std::get<0>(keys[i - 1]) &&
            std::get<1>(keys[i]) == std::get<1>(keys[i - 1]) &&
            std::get<2>(keys[i]) == std::get<2>(keys[i - 1]) &&
            std::get<3>(keys[i]) == std::get<3>(keys[i - 1])) {
            skip[std::get<4>(keys[i])] = true;
        }
    }
    rows_.Start();
    // Every batch gets a list, which stays empty if it has nothing new.
    stored_.assign(batches.size(), {});
    ordinal = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
            if (!skip[ordinal++]) {
                rows_.Add(*batches[b], record);
                // Points into the batch's own message, so the batch must stay unchanged while
                // `stored_` is in use.
                stored_[b].push_back(&record);
            }
        }
    }
}

// Finishes the transaction that SendCopyChecks opened. kFallBack means the server refused the rows
// or the COMMIT, the transaction is rolled back and the connection is usable; kFailedAll means the
// connection was lost and `failure` is set.
PgGroupWriter::Attempt PgGroupWriter::CopyAndCommit(StoreResult& failure) {
    PGconn* connection = connection_.get();
    // The error text is read from the connection before Drop gives it up.
    const auto lost = [&](bool commit_sent) {
        failure.outcome = StoreResult::Outcome::kBusy;
        failure.error = std::string(commit_sent ? "commit outcome unknown: " : "not stored: ") +
                        "lost the database connection: " + PgError(connection, nullptr);
        Drop();
        return Attempt::kFailedAll;
    };
    // libpq takes a new command only after PQgetResult has returned null for the previous one.
    const auto drain = [&] {
        while (PgResult extra{PQgetResult(connection)}) {
        }
    };
    // COPY is not possible in pipeline mode; the pipeline is idle here.
    if (PQexitPipelineMode(connection) != 1) return lost(false);
    // PQsendQuery uses the simple protocol, which allows two statements in one string; the
    // variants with parameters do not.
    if (PQsendQuery(connection, CopyAndCommitSql().c_str()) != 1) return lost(false);
    PgResult started(PQgetResult(connection));
    if (!started || PQstatus(connection) == CONNECTION_BAD) return lost(false);
    // Any other status means the server did not start the COPY, so no data may be sent and only
    // the rollback is left.
    bool refused = PQresultStatus(started.get()) != PGRES_COPY_IN;
    if (!refused) {
        // Finish appends the trailer on each call, so it is called once per Start.
        const std::string& data = rows_.Finish();
        if (PQputCopyData(connection, data.data(), static_cast<int>(data.size())) != 1 ||
            PQputCopyEnd(connection, nullptr) != 1) {
            return lost(false);
        }
        // Each statement of the string has its own result: the COPY's comes first, then the
        // COMMIT's.
        PgResult copied(PQgetResult(connection));
        if (!copied || PQstatus(connection) == CONNECTION_BAD) return lost(false);
        refused = PQresultStatus(copied.get()) != PGRES_COMMAND_OK;
        if (!refused) {
            PgResult committed(PQgetResult(connection));
            // The COPY succeeded but the answer to the COMMIT never came, so the group may or may
            // not be stored.
            if (!committed || PQstatus(connection) == CONNECTION_BAD) return lost(true);
            // A failed COMMIT has rolled the transaction back; the ROLLBACK
            // below is then a no-op.
            refused = PQresultStatus(committed.get()) != PGRES_COMMAND_OK;
        }
    }
    // Leftover results have to be read before either the ROLLBACK or the return to pipeline mode,
    // both of which need an idle connection.
    drain();
    if (refused) {
        PgResult rolled_back(PQexec(connection, "ROLLBACK"));
        if (PQstatus(connection) == CONNECTION_BAD) return lost(false);
    }
    if (PQenterPipelineMode(connection) != 1) return lost(false);
    // Both outcomes leave the connection in pipeline mode, as it was on entry.
    return refused ? Attempt::kFallBack : Attempt::kCommitted;
}

// Runs the checks in one round trip, picks the new records from the answers, then copies and
// commits them. After kFallBack nothing of this attempt is kept and the connection still works, so
// the group can be written another way.
PgGroupWriter::Attempt PgGroupWriter::TryCopy(const std::vector<PendingBatch*>& batches,
                                              StoreResult& failure) {
    PGconn* connection = connection_.get();
    const auto lost = [&] {
        failure.outcome = StoreResult::Outcome::kBusy;
        failure.error = "not stored: lost the database connection: " + PgError(connection, nullptr);
        Drop();
        return Attempt::kFailedAll;
    };
    if (!SendCopyChecks(batches)) return lost();
    // Results arrive in the order sent: BEGIN, claim, owners, existing. The sync's own result is
    // read last, in the condition below, so that none is left over for the next command.
    PipelineResult begin = NextPipelineResult(connection);
    PipelineResult claim = begin.lost ? PipelineResult{} : NextPipelineResult(connection);
    PipelineResult owners = claim.lost ? PipelineResult{} : NextPipelineResult(connection);
    PipelineResult existing = owners.lost ? PipelineResult{} : NextPipelineResult(connection);
    if (begin.lost || claim.lost || owners.lost || existing.lost ||
        NextPipelineResult(connection).lost) {
        return lost();
    }
    if (begin.status != PGRES_COMMAND_OK || claim.status != PGRES_COMMAND_OK ||
        owners.status != PGRES_TUPLES_OK || existing.status != PGRES_TUPLES_OK) {
        // Nothing has been committed yet, so a refused check costs only this transaction.
        return RollBackPipeline(connection) ? Attempt::kFallBack : lost();
    }
    // Keys and values are views into the owners result, which therefore has to outlive this map.
    std::map<std::string_view, std::string_view> owner_of;
    const PGresult* owner_rows = owners.result.get();
    for (int row = 0; row < PQntuples(owner_rows); ++row) {
        owner_of[BytesAt(owner_rows, row, 0)] = BytesAt(owner_rows, row, 1);
    }
    // Owners are looked up by GUID, since the rows need not match the batches in number or order.
    // The copies outlive the result, and two batches of one machine get the same owner.
    owners_.assign(batches.size(), {});
    for (size_t b = 0; b < batches.size(); ++b) {
        const auto found = owner_of.find(batches[b]->batch->guid());
        if (found != owner_of.end()) owners_[b] = std::string(found->second);
    }
    // Has to come after `owners_` is filled, because it decides by owner which batches may store
    // at all.
    PickNewRecords(batches, existing.result.get());
    if (rows_.rows() > 0) return CopyAndCommit(failure);
    // Nothing new (every record a resend, or none allowed): the claims still
    // want their COMMIT.
    if (!SendPgCommand(connection, "COMMIT") || PQpipelineSync(connection) != 1) return lost();
    // From here a lost connection no longer proves that nothing was committed, so the error calls
    // the outcome unknown instead of going through `lost`.
    PipelineResult commit = NextPipelineResult(connection);
    if (commit.lost || NextPipelineResult(connection).lost) {
        failure.outcome = StoreResult::Outcome::kBusy;
        failure.error =
            "commit outcome unknown: lost the database connection: " + PgError(connection, nullptr);
        Drop();
        return Attempt::kFailedAll;
    }
    if (commit.status == PGRES_COMMAND_OK) return Attempt::kCommitted;
    // The server answered and refused the COMMIT, so the claims are not kept either.
    return RollBackPipeline(connection) ? Attempt::kFallBack : lost();
}

}  // namespace lxfb_server
