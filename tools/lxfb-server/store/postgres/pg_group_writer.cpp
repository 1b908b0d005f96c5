/*
 * Stores a group of batches in one PostgreSQL transaction and reports a result per batch. The
 * connection is in libpq's pipeline mode: statements are queued without waiting, and their answers
 * must then be read in exactly the order sent, one for each, even after a failure. Write drives a
 * loop of attempts, COPY first and prepared inserts after it, and each outcome decides the shape
 * of the next. An attempt leaves its findings in owners_ and stored_, indexed like the batches it
 * was given, and Write turns them into results and the rollup. WriteRollup later adds those counts
 * in a transaction of its own.
 */
#include "store/postgres/pg_group_writer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_sql.h"
#include "store/postgres/pg_pipeline.h"
#include "store/record_columns.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

constexpr int kMaxRetries = 5;  // deadlocks and serialization failures

StoreResult Outcome(StoreResult::Outcome outcome, std::string error) {
    StoreResult result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

// The view points into the result's own memory, so it must not outlive the PGresult. The length is
// taken from libpq because binary values may hold zero bytes.
std::string_view BytesAt(const PGresult* result, int row, int column) {
    return std::string_view(PQgetvalue(result, row, column),
                            static_cast<size_t>(PQgetlength(result, row, column)));
}

// An absent value still takes a place in the array, as NULL. Skipping it would shift all later
// elements against the parallel arrays, and a present but empty value stays distinct from an
// absent one.
void AddOptionalBytes(PgArrayBuilder& array, bool present, const std::string& bytes) {
    if (present) {
        array.AddBytes(bytes);
    } else {
        array.AddNull();
    }
}

}  // namespace

// Starts from no connection and, on failure, ends with none, so connected() never reports a
// half-prepared session. Settings and prepared statements belong to the session, so each reconnect
// has to repeat all of these steps in this order.
bool PgGroupWriter::Connect(std::string& error) {
    connection_.reset();
    if (ensure_schema_ && !ensure_schema_(error)) return false;
    connection_ = ConnectPg(url_, error);
    if (!connection_) return false;
    // Every statement of a writer looks rows up by key. A plan made while the
    // owners table was small would scan it whole for every group once it is
    // large; with sequential scans off, key look-ups are what is planned.
    // The plan does not depend on the arrays' contents, so it is made once:
    // planning the insert afresh for every group cost as much as a tenth of it.
    if (!ExecPg(connection_.get(),
                "SET enable_seqscan = off; SET plan_cache_mode = force_generic_plan", error)) {
        Drop();
        return false;
    }
    // Prepared before pipeline mode is entered, since libpq refuses the synchronous PQprepare
    // inside it. No parameter types are passed: the server takes them from the casts in the SQL,
    // such as $1::bytea[].
    for (const auto& [name, sql] : {std::pair{kClaimStatement, PgClaimOwnersSql()},
                                    std::pair{kInsertStatement, PgInsertRecordsSql()},
                                    std::pair{kOwnersStatement, PgReadOwnersSql()},
                                    std::pair{kRollupStatement, PgRollupSql()},
                                    std::pair{kExistingStatement, PgExistingRecordsSql()}}) {
        PgResult prepared(PQprepare(connection_.get(), name, sql.c_str(), 0, nullptr));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            error = PgError(connection_.get(), prepared.get());
            Drop();
            return false;
        }
    }
    if (before_pipeline_) before_pipeline_(connection_.get());
    if (PQenterPipelineMode(connection_.get()) != 1) {
        // libpq refuses without a message of its own.
        error = "cannot enter pipeline mode (the connection is busy): " +
                PgError(connection_.get(), nullptr);
        Drop();
        return false;
    }
    return true;
}

// An empty connection_ is what connected(), Alive and Write test, so after this Connect has to run
// before anything can be stored.
void PgGroupWriter::Drop() { connection_.reset(); }

bool PgGroupWriter::Alive() {
    if (!connection_) return false;
    // An idle connection has nothing to read unless the server is saying
    // goodbye (a restart, a terminated backend): then it is not used again.
    pollfd socket{PQsocket(connection_.get()), POLLIN, 0};
    // With a timeout of zero, poll returns 0 at once when nothing is pending. Readable data or a
    // hang-up (1) and an error of poll itself (-1) all count as dead. This only holds between
    // groups, when no answers are outstanding.
    if (poll(&socket, 1, 0) == 0 && PQstatus(connection_.get()) == CONNECTION_OK) return true;
    Drop();
    return false;
}

// Fills params_ in the order of the insert's parameter numbers: five arrays per batch ($1 to $5),
// then seventeen per record ($6 to $22). Moving an array here means renumbering the SQL. True
// means only that the statements were queued; whether they succeeded is learned in ReadAnswers.
bool PgGroupWriter::SendStatements(const std::vector<PendingBatch*>& batches) {
    params_.Clear();
    // Adds one element per batch, in the order of `batches`, because the insert picks a batch's
    // values by subscript.
    const auto per_batch = [&](uint32_t oid, const auto& add) {
        PgArrayBuilder& array = params_.AddArray(oid);
        for (const PendingBatch* pending : batches) add(array, *pending);
    };
    per_batch(kPgByteaOid,
              [](PgArrayBuilder& a, const PendingBatch& p) { a.AddBytes(p.batch->guid()); });
    per_batch(kPgByteaOid,
              [](PgArrayBuilder& a, const PendingBatch& p) { a.AddBytes(IdentityOf(p)); });
    per_batch(kPgInt8Oid,
              [](PgArrayBuilder& a, const PendingBatch& p) { a.AddInt64(p.received_unix_ms); });
    per_batch(kPgInt8Oid, [](PgArrayBuilder& a, const PendingBatch& p) {
        a.AddInt64(static_cast<int64_t>(p.batch->batch_id()));
    });
    // An empty subject goes as NULL. The pointer itself must be set, as it is dereferenced here
    // without a test.
    per_batch(kPgByteaOid, [](PgArrayBuilder& a, const PendingBatch& p) {
        AddOptionalBytes(a, !p.client_subject->empty(), *p.client_subject);
    });
    // Adds one element per record, walking batches and records in the same order for every array
    // so that unnest lines them up again. The index starts at 1 like PostgreSQL's subscripts, and
    // a batch without records still uses up its number: batches of 2, 0 and 1 records give 1, 1,
    // 3.
    const auto per_record = [&](uint32_t oid, const auto& add) {
        PgArrayBuilder& array = params_.AddArray(oid);
        int64_t index = 0;
        for (const PendingBatch* pending : batches) {
            ++index;
            for (const lxfb::upload::Record& record : pending->batch->records()) {
                add(array, index, record);
            }
        }
    };
    using lxfb::upload::Record;
    per_record(kPgInt8Oid,
               [](PgArrayBuilder& a, int64_t index, const Record&) { a.AddInt64(index); });
    per_record(kPgInt8Oid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        a.AddInt64(static_cast<int64_t>(StreamOf(r)));
    });
    // bigint is signed, so a value above its range travels as the same 64 bits: 2^64-1 becomes -1.
    // ReadAnswers casts back to unsigned, which restores the key for matching.
    per_record(kPgInt8Oid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        a.AddInt64(static_cast<int64_t>(r.sequence()));
    });
    per_record(kPgInt8Oid,
               [](PgArrayBuilder& a, int64_t, const Record& r) { a.AddInt64(RecordDay(r)); });
    // One array per property, in the order of kPropertyColumns. The SQL text is built from the
    // same table, so the two agree as long as both loop over it.
    for (const PropertyColumn& column : kPropertyColumns) {
        per_record(kPgByteaOid, [&column](PgArrayBuilder& a, int64_t, const Record& r) {
            AddOptionalBytes(a, (r.*column.has)(), (r.*column.get)());
        });
    }
    per_record(kPgByteaOid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        AddOptionalBytes(a, r.has_blob(), r.blob());
    });
    per_record(kPgByteaOid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        AddOptionalBytes(a, r.has_file_name(), r.file_name());
    });
    per_record(kPgByteaOid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        AddOptionalBytes(a, r.has_file_content(), r.file_content());
    });
    per_record(kPgInt8Oid, [](PgArrayBuilder& a, int64_t, const Record& r) {
        if (r.has_accepted_unix_ms()) {
            a.AddInt64(static_cast<int64_t>(r.accepted_unix_ms()));
        } else {
            a.AddNull();
        }
    });
    PGconn* connection = connection_.get();
    const char* const* values = params_.values();
    const int* lengths = params_.lengths();
    const int* formats = params_.formats();
    // The claim and the owners' query read the leading per-batch arrays.
    return PQsendQueryPrepared(connection, kClaimStatement, 3, values, lengths, formats, 0) == 1 &&
           PQsendQueryPrepared(connection, kInsertStatement, params_.count(), values, lengths,
                               formats, 1) == 1 &&
           PQsendQueryPrepared(connection, kOwnersStatement, 1, values, lengths, formats, 1) == 1;
}

// The keys returned by the insert lack the records that were duplicates, so the walk steps over
// those: with records 5, 6, 7 and keys 5, 7, record 5 takes the first key, 6 matches nothing and 7
// takes the second. Keys and GUIDs are views, so the insert's result and the batches must stay
// alive during the call.
void PgGroupWriter::MatchStored(const std::vector<StoredKey>& keys,
                                const std::vector<PendingBatch*>& batches,
                                std::vector<std::vector<const lxfb::upload::Record*>>& stored) {
    stored.assign(batches.size(), {});
    size_t next = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        const std::string& guid = batches[b]->batch->guid();
        for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
            if (next < keys.size() &&
                keys[next] == StoredKey(guid, StreamOf(record), record.sequence())) {
                stored[b].push_back(&record);
                ++next;
            }
        }
    }
    // All keys were used up, so each found its record. Keys in another order leave some over: with
    // records 5, 6, 7 and keys 7, 5, only 7 is matched.
    if (next == keys.size()) return;

    // Starts again from nothing, since the walk may have filled part of `stored`.
    std::set<StoredKey> left(keys.begin(), keys.end());
    stored.assign(batches.size(), {});
    for (size_t b = 0; b < batches.size(); ++b) {
        const std::string& guid = batches[b]->batch->guid();
        for (const lxfb::upload::Record& record : batches[b]->batch->records()) {
            // A key is erased by the first record that has it, so a repeat of that record finds
            // nothing and is later counted as a duplicate.
            if (left.erase(StoredKey(guid, StreamOf(record), record.sequence())) == 1) {
                stored[b].push_back(&record);
            }
        }
    }
}

// `first` is the place of batches[0] within the whole attempt: 0 for a group, i when batch i was
// sent alone. It selects the slots of owners_ and stored_ to fill. All three answers are read
// before any is judged, so that after a refused statement the next read still starts at the right
// answer.
bool PgGroupWriter::ReadAnswers(const std::vector<PendingBatch*>& batches, size_t first, bool& lost,
                                PgResult& error) {
    PGconn* connection = connection_.get();
    PipelineResult claim = NextPipelineResult(connection);
    PipelineResult insert = claim.lost ? PipelineResult{} : NextPipelineResult(connection);
    PipelineResult owners =
        claim.lost || insert.lost ? PipelineResult{} : NextPipelineResult(connection);
    lost = claim.lost || insert.lost || owners.lost;
    if (lost) return false;
    // Checked in the order sent, so the error handed back is the statement that failed, not a
    // later one that was merely skipped because of it. The claim returns no rows; the other two
    // report PGRES_TUPLES_OK even when they return none.
    for (PipelineResult* answer : {&claim, &insert, &owners}) {
        const ExecStatusType wanted = answer == &claim ? PGRES_COMMAND_OK : PGRES_TUPLES_OK;
        if (answer->status != wanted) {
            error = std::move(answer->result);
            return false;
        }
    }
    // The map holds views into the owners' result, which lives until the end of this function;
    // what goes into owners_ is a copy.
    std::map<std::string_view, std::string_view> owner_of;
    const PGresult* owner_rows = owners.result.get();
    for (int row = 0; row < PQntuples(owner_rows); ++row) {
        owner_of[BytesAt(owner_rows, row, 0)] = BytesAt(owner_rows, row, 1);
    }
    // Batches under another identity stored nothing; the keys are matched
    // among the others only.
    std::vector<PendingBatch*> allowed;
    for (size_t b = 0; b < batches.size(); ++b) {
        const auto found = owner_of.find(batches[b]->batch->guid());
        owners_[first + b] = found != owner_of.end() ? std::string(found->second) : std::string();
        if (owners_[first + b] == IdentityOf(*batches[b])) allowed.push_back(batches[b]);
    }
    const PGresult* rows = insert.result.get();
    std::vector<StoredKey> keys;
    keys.reserve(static_cast<size_t>(PQntuples(rows)));
    for (int row = 0; row < PQntuples(rows); ++row) {
        // A bigint in binary form is 8 bytes long. The length is checked before ReadPgInt64 reads
        // the raw bytes.
        if (PQgetlength(rows, row, 1) != 8 || PQgetlength(rows, row, 2) != 8) {
            error = std::move(insert.result);
            return false;
        }
        keys.emplace_back(BytesAt(rows, row, 0),
                          static_cast<uint64_t>(ReadPgInt64(PQgetvalue(rows, row, 1))),
                          static_cast<uint64_t>(ReadPgInt64(PQgetvalue(rows, row, 2))));
    }
    std::vector<std::vector<const lxfb::upload::Record*>> matched;
    MatchStored(keys, allowed, matched);
    // `allowed` keeps the order of `batches`, so one pass puts the matches back in place. With
    // batches A, B, C and B under another identity, matched[0] goes to A and matched[1] to C,
    // while B keeps the empty list set by TryOnce.
    size_t a = 0;
    for (size_t b = 0; b < batches.size() && a < allowed.size(); ++b) {
        if (batches[b] == allowed[a]) stored_[first + b] = std::move(matched[a++]);
    }
    return true;
}

// Makes one attempt at the whole transaction. Everything from BEGIN to the sync is queued before
// the first answer is read: BEGIN, three answers per round, COMMIT, the sync. Any outcome but
// kCommitted means that no batch is known to be stored; `refused` is set only for kBatchRefused,
// and `failure` is left alone for kSplit.
PgGroupWriter::Attempt PgGroupWriter::TryOnce(const std::vector<PendingBatch*>& batches,
                                              bool as_one_group, size_t& refused,
                                              StoreResult& failure) {
    PGconn* connection = connection_.get();
    // The message is put together before Drop, because `connection` is a plain pointer that Drop
    // leaves dangling.
    const auto lost = [&](bool commit_sent) {
        failure = Outcome(StoreResult::Outcome::kBusy,
                          std::string(commit_sent ? "commit outcome unknown: " : "not stored: ") +
                              "lost the database connection: " + PgError(connection, nullptr));
        Drop();
        return Attempt::kFailedAll;
    };

    bool sent = SendPgCommand(connection, "BEGIN");
    if (as_one_group) {
        sent = sent && SendStatements(batches);
    } else {
        for (size_t i = 0; sent && i < batches.size(); ++i) {
            one_.assign(1, batches[i]);
            sent = SendStatements(one_);
        }
    }
    sent = sent && SendPgCommand(connection, "COMMIT") && PQpipelineSync(connection) == 1;
    if (!sent) return lost(false);

    PipelineResult begin = NextPipelineResult(connection);
    if (begin.lost) return lost(false);
    // Cleared for each attempt, since batches may have been removed since the last one and the old
    // slots would no longer line up.
    stored_.assign(batches.size(), {});
    owners_.assign(batches.size(), {});
    bool failed = begin.status != PGRES_COMMAND_OK;
    PgResult first_error = failed ? std::move(begin.result) : nullptr;
    // The value batches.size() stands for no particular batch: BEGIN, COMMIT or a group statement
    // failed.
    size_t failed_index = batches.size();
    const size_t rounds = as_one_group ? 1 : batches.size();
    // The loop goes on after a failure, because the statements queued behind it still have answers
    // to be read. Only the first error is kept; the later ones merely follow from it.
    for (size_t i = 0; i < rounds; ++i) {
        if (!as_one_group) one_.assign(1, batches[i]);
        bool connection_lost = false;
        PgResult error;
        const bool ok = ReadAnswers(as_one_group ? batches : one_, i, connection_lost, error);
        if (connection_lost) return lost(false);
        if (!ok && !failed) {
            failed = true;
            failed_index = as_one_group ? batches.size() : i;
            first_error = std::move(error);
        }
    }
    PipelineResult commit = NextPipelineResult(connection);
    // If every statement before it succeeded, COMMIT may have taken effect although its answer
    // never came. After a failed statement the transaction cannot have committed, so the batches
    // are surely not stored.
    if (commit.lost) return lost(!failed);
    PipelineResult sync = NextPipelineResult(connection);
    if (sync.lost) return lost(!failed);
    if (!failed && commit.status == PGRES_COMMAND_OK) return Attempt::kCommitted;

    if (!failed) first_error = std::move(commit.result);
    // State and message are copied out before the rollback, which uses the same connection.
    const std::string state = PgSqlState(first_error.get());
    const std::string message = PgError(connection, first_error.get());
    if (!RollBackPipeline(connection)) return lost(false);

    if (state.rfind("40", 0) == 0) {  // serialization failure, deadlock
        failure = Outcome(StoreResult::Outcome::kBusy, message);
        return Attempt::kRetry;
    }
    // SQLSTATE class 08 is a connection exception, 57 operator intervention, and 53300 too many
    // connections. None of them is about a batch, so sending the batches singly would not help,
    // and the answer is kBusy instead of kFailed.
    const bool unavailable =
        state.rfind("08", 0) == 0 || state.rfind("57", 0) == 0 || state == "53300";
    if (as_one_group && !unavailable) {
        // Whatever the group statement tripped over, the same statements for
        // one batch at a time tell which batch it was.
        return Attempt::kSplit;
    }
    // Classes that the contents of a batch can cause: 22 data exception, 54 program limit
    // exceeded, 23 integrity constraint violation, P0 an error raised in PL/pgSQL. Only 54 is
    // answered as kTooBig. A batch is blamed only if its own round failed; an error at COMMIT has
    // no index and fails them all.
    const bool batch_data = state.rfind("22", 0) == 0 || state.rfind("54", 0) == 0 ||
                            state.rfind("23", 0) == 0 || state.rfind("P0", 0) == 0;
    if (batch_data && failed_index < batches.size()) {
        refused = failed_index;
        failure = Outcome(state.rfind("54", 0) == 0 ? StoreResult::Outcome::kTooBig
                                                    : StoreResult::Outcome::kFailed,
                          message);
        return Attempt::kBatchRefused;
    }
    failure =
        Outcome(unavailable ? StoreResult::Outcome::kBusy : StoreResult::Outcome::kFailed, message);
    return Attempt::kFailedAll;
}

// Loops until a commit, a final failure or no batches left. For three batches of which the second
// is refused, the attempts may run: COPY gives kFallBack, the group insert kSplit, the batches
// singly kBatchRefused with index 1, and the remaining two kCommitted. The rollup is filled only
// after a commit.
void PgGroupWriter::Write(const std::vector<PendingBatch*>& group, GroupRollup& rollup) {
    const auto started = std::chrono::steady_clock::now();
    rollup.Clear();
    // Every writer takes row locks in GUID order, so two receivers committing
    // the same batches (a client that retried elsewhere) cannot deadlock.
    std::vector<PendingBatch*> batches = group;
    // The sort is stable, so batches of one GUID keep the caller's order. That order decides which
    // identity claims a new GUID and which of two equal records counts as stored.
    std::stable_sort(batches.begin(), batches.end(), [](PendingBatch* a, PendingBatch* b) {
        return a->batch->guid() < b->batch->guid();
    });
    // A batch alone takes the same statements as a group of one.
    bool as_one_group = batches.size() > 1;
    int retries = 0;
    bool by_copy = true;  // until the database refuses something on that path
    while (!batches.empty()) {
        if (!connection_) {
            for (PendingBatch* pending : batches) {
                pending->result = Outcome(StoreResult::Outcome::kBusy, "database unavailable");
            }
            return;
        }
        size_t refused = 0;
        StoreResult failure;
        const Attempt attempt =
            by_copy ? TryCopy(batches, failure) : TryOnce(batches, as_one_group, refused, failure);
        // COPY gets one try per call, whatever comes of it; a retry after it goes through the
        // inserts.
        by_copy = false;
        switch (attempt) {
        case Attempt::kCommitted: {
            // Measured from the start of Write, so it includes failed attempts, and each batch
            // committed here gets the same figure.
            const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
            for (size_t i = 0; i < batches.size(); ++i) {
                PendingBatch& pending = *batches[i];
                StoreResult& result = pending.result;
                // The commit also covers batches whose GUID belongs to someone else: the insert
                // left out their records without failing the others. They are answered kForbidden
                // with the actual owner and do not reach the rollup.
                if (owners_[i] != IdentityOf(pending)) {
                    result = Outcome(StoreResult::Outcome::kForbidden,
                                     "the GUID belongs to another client certificate");
                    result.owner = owners_[i];
                    continue;
                }
                result = Outcome(StoreResult::Outcome::kCommitted, "");
                const uint32_t records = static_cast<uint32_t>(pending.batch->records_size());
                result.stored = static_cast<uint32_t>(stored_[i].size());
                // Whatever the database did not newly store is a duplicate, whether it was there
                // before or is repeated within the group: 10 records with 7 stored give 3.
                result.duplicates = records - result.stored;
                result.commit_micros = micros;
                // Only newly stored records are counted, so a batch sent again does not raise the
                // module counts. AddBatch is still called for it, with 0 stored, and passes on its
                // time of receipt.
                for (const lxfb::upload::Record* record : stored_[i]) {
                    rollup.AddStored(pending.received_unix_ms, record->has_module_id(),
                                     record->module_id(), 1);
                }
                rollup.AddBatch(pending.batch->guid(), pending.received_unix_ms, result.stored,
                                *pending.client_subject);
            }
            rollup.Finish();
            return;
        }
        case Attempt::kFallBack:
            break;
        case Attempt::kSplit:
            // Stays off for the rest of the call; later attempts send the batches singly too,
            // though still in one transaction.
            as_one_group = false;
            break;
        case Attempt::kBatchRefused:
            // The batch leaves the loop with its own result, which later failures do not
            // overwrite. The others were rolled back with it and are sent again, still in GUID
            // order.
            batches[refused]->result = failure;
            batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(refused));
            break;
        case Attempt::kRetry:
            // The count covers the whole call: five retries are allowed, and the sixth kRetry
            // falls through and gives the remaining batches the last failure.
            if (++retries <= kMaxRetries) break;
            [[fallthrough]];
        case Attempt::kFailedAll:
            for (PendingBatch* pending : batches) pending->result = failure;
            return;
        }
    }
}

// The statement adds to the stored counts instead of setting them, so a rollup that was committed
// must not be sent again. The first four arrays run parallel by module hour, the last four by
// machine; the two sets may differ in length.
bool PgGroupWriter::WriteRollup(const GroupRollup& rollup, std::string& error) {
    if (!connection_) {
        error = "no database connection";
        return false;
    }
    params_.Clear();
    PgArrayBuilder& hours = params_.AddArray(kPgInt8Oid);
    for (const auto& h : rollup.module_hours()) hours.AddInt64(h.hour_start_unix_ms);
    PgArrayBuilder& has = params_.AddArray(kPgInt8Oid);
    // Sent as a bigint of 1 or 0, which the SQL turns into a boolean with "<> 0".
    for (const auto& h : rollup.module_hours()) has.AddInt64(h.has_module ? 1 : 0);
    PgArrayBuilder& modules = params_.AddArray(kPgByteaOid);
    for (const auto& h : rollup.module_hours()) modules.AddBytes(h.module_id);
    PgArrayBuilder& counts = params_.AddArray(kPgInt8Oid);
    for (const auto& h : rollup.module_hours()) counts.AddInt64(static_cast<int64_t>(h.records));
    PgArrayBuilder& guids = params_.AddArray(kPgByteaOid);
    for (const auto& m : rollup.machines()) guids.AddBytes(m.guid);
    PgArrayBuilder& last = params_.AddArray(kPgInt8Oid);
    for (const auto& m : rollup.machines()) last.AddInt64(m.last_received_unix_ms);
    PgArrayBuilder& records = params_.AddArray(kPgInt8Oid);
    for (const auto& m : rollup.machines()) records.AddInt64(static_cast<int64_t>(m.records));
    PgArrayBuilder& subjects = params_.AddArray(kPgByteaOid);
    for (const auto& m : rollup.machines()) {
        // A NULL subject makes the statement's COALESCE keep the one already stored for the
        // machine.
        AddOptionalBytes(subjects, m.has_client_subject, m.client_subject);
    }
    PGconn* connection = connection_.get();
    const char* const* values = params_.values();
    // Counts for the status page need not wait for the WAL to reach the disk.
    const bool sent = SendPgCommand(connection, "BEGIN") &&
                      SendPgCommand(connection, "SET LOCAL synchronous_commit = off") &&
                      PQsendQueryPrepared(connection, kRollupStatement, params_.count(), values,
                                          params_.lengths(), params_.formats(), 0) == 1 &&
                      SendPgCommand(connection, "COMMIT") && PQpipelineSync(connection) == 1;
    if (!sent) {
        error = PgError(connection, nullptr);
        Drop();
        return false;
    }
    bool ok = true;
    for (int i = 0; i < 5; ++i) {  // BEGIN, SET, the statement, COMMIT, the sync
        PipelineResult next = NextPipelineResult(connection);
        if (next.lost) {
            error = PgError(connection, nullptr);
            Drop();
            return false;
        }
        // The sync, at index 4, has a status of its own and is not compared. After an error the
        // loop keeps reading, so that no answer is left for the next user of the connection, and
        // `error` keeps the first message.
        if (i < 4 && next.status != PGRES_COMMAND_OK && ok) {
            ok = false;
            error = PgError(connection, next.result.get());
        }
    }
    if (ok) return true;
    // The rollback makes the connection usable for the next group; if that fails too, the
    // connection is given up.
    if (!RollBackPipeline(connection)) Drop();
    return false;
}

}  // namespace lxfb_server
