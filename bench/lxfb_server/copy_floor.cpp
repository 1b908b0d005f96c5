// lxfb-copy-floor: the database's own bulk-load speed, as the floor beside
// which make bench-fleet shows the receivers: rows shaped like lxfb-load's
// records, written with binary COPY into the records table by N sessions at
// once, each COPY one transaction of --rows-per-copy rows. Prints one JSON
// line: rows, seconds, rows per second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_sql.h"
#include "store/record_identity.h"
#include "store/record_store.h"

namespace {

using namespace lxfb_server;

struct Options {
    std::string db;
    int sessions = 1;
    double seconds = 10;
    int rows_per_copy = 1000;
};

// A field in binary COPY is its length in bytes and then the bytes: "mac" is the length 3 and
// three characters. An empty string has length 0 and so stays distinct from NULL.
void Field(std::string& out, std::string_view bytes) {
    AppendPgInt32(out, static_cast<int32_t>(bytes.size()));
    out.append(bytes.data(), bytes.size());
}

void Int64Field(std::string& out, int64_t value) {
    AppendPgInt32(out, 8);
    AppendPgInt64(out, value);
}

// Length -1 marks NULL, and no bytes follow it.
void NullField(std::string& out) { AppendPgInt32(out, -1); }

// One session's rows: machines of its own, sequences from 1, so no key repeats.
class RowMaker {
public:
    // Seeding with the session number gives each session its own random sequence, the same on
    // every run.
    explicit RowMaker(int session) : session_(session), random_(static_cast<uint64_t>(session)) {}

    // Appends one row to the buffer. Binary COPY carries no column names, so the fields must come
    // in the order of the columns in PgCopyRecordsSql().
    void Append(std::string& out, int64_t now_ms) {
        static const char* const kModules[] = {"editor", "render", "sync", "store", "auth"};
        static const char* const kSchemas[] = {"crash", "event", "usage"};
        const uint64_t machine = random_() % 100000;
        // A machine can come up again within a session, but the sequence counts per session and
        // not per machine, so the pair of guid and sequence is still new. The session number in
        // the guid keeps sessions apart.
        const std::string guid = "copy-" + std::to_string(session_) + "-" + std::to_string(machine);
        // Five key and batch fields, nine properties from schema to module version, and six for
        // the blob, the file and the rest. The count must match the fields written below, or the
        // server rejects the COPY.
        const int16_t fields = 5 + 9 + 6;
        // The count is a 16-bit number, high byte first: 20 goes out as 0x00 0x14.
        out.push_back(static_cast<char>(fields >> 8));
        out.push_back(static_cast<char>(fields & 0xff));
        Field(out, guid);
        Int64Field(out, 0);                                  // stream
        Int64Field(out, static_cast<int64_t>(++sequence_));  // unique per session
        // The day is a four-byte integer, so its length is written here and not by Int64Field.
        AppendPgInt32(out, 4);
        AppendPgInt32(out, DayOf(now_ms));
        // Uses the sequence just incremented: rows 1 to 9 get batch 0, rows 10 to 19 batch 1.
        Int64Field(out, static_cast<int64_t>(sequence_ / 10));  // batch id
        Field(out, std::string("lxload.") + kSchemas[random_() % 3]);
        Field(out, "lxfeedback-load");
        Field(out, "1.4.2");
        Field(out, "1033");
        Field(out, "mac");
        Field(out, "Mac OS X");
        Field(out, "14.4.1");
        Field(out, kModules[random_() % 5]);
        Field(out, "2.0." + std::to_string(random_() % 40));
        // 200 to 600 letters.
        Field(out, Text(200 + random_() % 401));
        // About one row in eight has a file, of 768 to 1279 bytes. The others still write two
        // fields, both NULL, so that the field count holds.
        if (random_() % 8 == 0) {
            Field(out, "diagnostics-" + std::to_string(sequence_) + ".log");
            Field(out, Text(768 + random_() % 512));
        } else {
            NullField(out);
            NullField(out);
        }
        Int64Field(out, now_ms);
        Field(out, "CN=lxfb-load,O=Lumorandix Test");
        Int64Field(out, now_ms);
    }

private:
    std::string Text(size_t bytes) {
        std::string text(bytes, ' ');
        for (char& c : text) c = static_cast<char>('a' + random_() % 26);
        return text;
    }

    int session_;
    // The last sequence given out. It runs on from one COPY to the next, because the session keeps
    // one RowMaker.
    uint64_t sequence_ = 0;
    std::mt19937_64 random_;
};

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The body of one session's thread, with a connection of its own, since libpq does not let two
// threads use one at once. On failure it leaves the reason in error, which is what main looks at.
bool CopySession(const Options& options, int session,
                 std::chrono::steady_clock::time_point deadline, std::atomic<uint64_t>& rows,
                 std::string& error) {
    PgConnection connection = ConnectPg(options.db, error);
    if (!connection) return false;
    RowMaker maker(session);
    // The very statement the receivers copy with: same table, same columns.
    const std::string sql = PgCopyRecordsSql();
    std::string buffer;
    // The deadline is checked only between COPYs, so one that has begun runs to its end.
    while (std::chrono::steady_clock::now() < deadline) {
        // The signature ends in a zero byte, so its length of 11 is given; without it the string
        // would stop one byte short. Assigning also drops the rows of the previous COPY.
        buffer.assign("PGCOPY\n\377\r\n\0", 11);
        AppendPgInt32(buffer, 0);  // flags
        AppendPgInt32(buffer, 0);  // header extension
        // One time for the whole COPY, so its rows all fall on the same day.
        const int64_t now = NowMs();
        for (int i = 0; i < options.rows_per_copy; ++i) maker.Append(buffer, now);
        // A field count of -1 in place of a row ends the data.
        buffer.append("\xff\xff", 2);
        PgResult started(PQexec(connection.get(), sql.c_str()));
        if (PQresultStatus(started.get()) != PGRES_COPY_IN ||
            PQputCopyData(connection.get(), buffer.data(), static_cast<int>(buffer.size())) != 1 ||
            PQputCopyEnd(connection.get(), nullptr) != 1) {
            error = PgError(connection.get(), started.get());
            return false;
        }
        // PQputCopyEnd only sends the end of the data. Whether the server took the rows, a broken
        // constraint included, is known from this result.
        PgResult done(PQgetResult(connection.get()));
        if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
            error = PgError(connection.get(), done.get());
            return false;
        }
        // libpq reports the end of a command with a null result, so the results are read until
        // then before the next PQexec.
        while (PgResult extra{PQgetResult(connection.get())}) {
        }
        // Counted only once the COPY has succeeded, so rows of a failed one are never in the
        // total.
        rows += static_cast<uint64_t>(options.rows_per_copy);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Options come as pairs of name and value. A lone argument such as --help is not looked at; db
    // then stays empty and the usage text below is printed.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--db") {
            options.db = value;
        } else if (name == "--sessions") {
            options.sessions = std::stoi(value);
        } else if (name == "--seconds") {
            options.seconds = std::stod(value);
        } else if (name == "--rows-per-copy") {
            options.rows_per_copy = std::stoi(value);
        } else {
            std::fprintf(stderr, "lxfb-copy-floor: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (options.db.empty() || options.sessions < 1 || options.rows_per_copy < 1) {
        std::fprintf(stderr,
                     "usage: lxfb-copy-floor --db URL [--sessions N] [--seconds S]"
                     " [--rows-per-copy R]\n");
        return 2;
    }
    std::string error;
    {
        // The schema and today's partitions, as a receiver makes them.
        auto store = OpenRecordStore(options.db, error);
        if (!store) {
            std::fprintf(stderr, "lxfb-copy-floor: %s\n", error.c_str());
            return 1;
        }
    }
    std::atomic<uint64_t> rows{0};
    // One string per session, all made before the threads start: each thread writes only its own,
    // so no lock is needed, and main reads them after the joins.
    std::vector<std::string> errors(static_cast<size_t>(options.sessions));
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(options.seconds));
    std::vector<std::thread> threads;
    for (int s = 0; s < options.sessions; ++s) {
        // s is captured by value because the loop changes it; the rest is shared by reference and
        // outlives the threads.
        threads.emplace_back([&, s] { CopySession(options, s, deadline, rows, errors[s]); });
    }
    for (std::thread& thread : threads) thread.join();
    // Measured after the last join, not taken from --seconds, because the last COPYs may end past
    // the deadline. Connecting and making the rows count too.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // One failed session voids the whole run: the first error is printed and no JSON line appears.
    for (const std::string& e : errors) {
        if (!e.empty()) {
            std::fprintf(stderr, "lxfb-copy-floor: %s\n", e.c_str());
            return 1;
        }
    }
    // For example, 50000 rows in 10.125 seconds print as 4938.3 rows per second.
    std::printf("{\"rows\": %llu, \"seconds\": %.3f, \"rows_per_second\": %.1f}\n",
                static_cast<unsigned long long>(rows.load()), seconds,
                static_cast<double>(rows.load()) / seconds);
    return 0;
}
