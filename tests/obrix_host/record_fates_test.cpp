// What a one-shot send tells about each record, from the plug-in's log
// counts and the engine's delivery status before and after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_delivery.h"
#include "record_fates.h"

namespace obrix_host {
namespace {

// Checks how the fate of each record in a one-shot send is worked out from three accounts: the
// return values, the log's counts and the engine's status before and after. Each row fills a
// SendObservation, ClassifyRecords turns it into runs of neighbouring records with the same fate,
// and the runs are compared as text. The parser of the engine's status text is tested separately,
// on literal input.
EngineDelivery Status(const std::string& stream, uint64_t accepted, uint64_t delivered,
                      uint64_t refused = 0, std::vector<EngineDelivery::Refused> ranges = {}) {
    EngineDelivery status;
    status.found = true;
    status.stream = stream;
    status.accepted = accepted;
    status.delivered = delivered;
    status.refused = refused;
    status.refused_ranges = std::move(ranges);
    return status;
}

// Writes each run as first-last:fate with a blank after it, so "1-1:delivered 2-3:waiting_in_spool
// " means three records in two runs. Records are numbered from 1, and the trailing blank belongs
// to the expected texts.
std::string Runs(const RecordFates& fates) {
    std::string text;
    for (const FateRun& run : fates.runs) {
        text += std::to_string(run.first) + "-" + std::to_string(run.last) + ":" +
                FateKey(run.fate) + " ";
    }
    return text;
}

TEST(RecordFates, EachRecordGetsTheFateTheAccountsProve) {
    struct Case {
        const char* what;
        std::vector<bool> returned_zero;
        // The rows give these six counts by position: a count added or moved here shifts the
        // numbers in the rows without a compiler error.
        uint64_t handed, queued, disabled, dead, still_queued, monitor_handed;
        // The difference between the two is what this send added: accepted 5 before and 8 now
        // accounts for three records. When the stream name changes, the old counts say nothing
        // about the new stream, so 9 before and 1 now still means one delivered.
        EngineDelivery before, now;
        // Where the accounts leave a choice, the expected fate is the later one. With one record
        // handed over, 2 accepted and 1 delivered, the one outstanding may be another sender's,
        // yet ours is reported as waiting.
        std::string runs;
    };
    // Its found flag is not set by the test, unlike in Status(); without a status even records
    // that returned 0 stay unknown.
    const EngineDelivery none;
    const Case cases[] = {
        {"all delivered",
         {true, true, true},
         3,
         0,
         0,
         0,
         0,
         0,
         Status("s", 5, 5),
         Status("s", 8, 8),
         "1-3:delivered "},
        {"acknowledged in order: the newest wait",
         {true, true, true},
         3,
         0,
         0,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 3, 1),
         "1-1:delivered 2-3:waiting_in_spool "},
        {"not yet taken by the upload thread",
         {true, true},
         2,
         0,
         0,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 1, 1),
         "1-1:delivered 2-2:waiting_in_spool "},
        {"a new stream starts from nothing",
         {true},
         1,
         0,
         0,
         0,
         0,
         0,
         Status("old", 9, 9),
         Status("new", 1, 1),
         "1-1:delivered "},
        {"the server refused the second",
         {true, true, true},
         3,
         0,
         0,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 3, 2, 1, {{2, 2, 400}}),
         "1-2:delivered 3-3:refused_by_server "},
        {"refused by the engine and queued, then handed by the monitor",
         {true, false},
         1,
         1,
         0,
         0,
         0,
         1,
         Status("s", 0, 0),
         Status("s", 2, 2),
         "1-2:delivered "},
        {"still in the retry queue",
         {false, true},
         1,
         1,
         0,
         0,
         1,
         0,
         Status("s", 0, 0),
         Status("s", 1, 1),
         "1-1:in_retry_queue 2-2:delivered "},
        {"dead-lettered",
         {false},
         0,
         1,
         0,
         1,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 0, 0),
         "1-1:dead_lettered "},
        {"refused and not queued",
         {false, true},
         1,
         0,
         0,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 1, 1),
         "1-1:refused 2-2:delivered "},
        {"feedback switched off",
         {true},
         0,
         0,
         1,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 0, 0),
         "1-1:not_sent_feedback_disabled "},
        {"an engine without a status", {true, true}, 2, 0, 0, 0, 0, 0, none, none, "1-2:unknown "},
        {"another sender's records make ours look later, never earlier",
         {true},
         1,
         0,
         0,
         0,
         0,
         0,
         Status("s", 0, 0),
         Status("s", 2, 1),
         "1-1:waiting_in_spool "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendObservation seen;
        // One entry per record in sending order. A zero return alone proves little: the row with
        // feedback switched off returns zero too and is told apart by the disabled count.
        seen.returned_zero = c.returned_zero;
        seen.log_followed = true;
        // Host counts and monitor counts stay separate because a queued record reaches the engine
        // later through the monitor: one handed by the host and one by the monitor add up to the 2
        // accepted.
        seen.log_now.host_handed = c.handed;
        seen.log_now.host_queued = c.queued;
        seen.log_now.host_disabled = c.disabled;
        seen.log_now.monitor_dead = c.dead;
        seen.log_now.queued = c.still_queued;
        seen.log_now.monitor_handed = c.monitor_handed;
        seen.engine_before = c.before;
        seen.engine_now = c.now;
        const RecordFates fates = ClassifyRecords(seen);
        EXPECT_EQ(c.runs, Runs(fates));
    }
}

TEST(EngineDeliveryFile, ReadsTheEnginesFormatAndRefusesOthers) {
    // The last key is unknown to the parser and must be skipped, so that an engine may add keys.
    // The error text contains blanks and is taken up to the end of its line.
    const EngineDelivery status = ParseEngineDelivery(
        "lxfb-delivery-status 1\nstream 00ff00ff00ff00ff\nupdated-unix-ms 1\nstate "
        "running\naccepted 7\n"
        "delivered 4\nrefused 1\nearlier-pending 2\nlast-error-unix-ms 5\n"
        "last-error connection refused 127.0.0.1:8443\nrefused-range 3 3 400\nsomething-new 1\n");
    ASSERT_TRUE(status.found) << status.problem;
    EXPECT_EQ("00ff00ff00ff00ff", status.stream);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(7u, status.accepted);
    EXPECT_EQ(4u, status.delivered);
    EXPECT_EQ(1u, status.refused);
    EXPECT_EQ(2u, status.earlier_pending);
    EXPECT_EQ("connection refused 127.0.0.1:8443", status.last_error);
    ASSERT_EQ(1u, status.refused_ranges.size());
    EXPECT_EQ(400, status.refused_ranges[0].http_status);

    // In turn: empty text, a format number other than 1, no stream name, and a negative count.
    // Each makes the whole status unusable instead of leaving a partly filled one.
    for (const char* bad :
         {"", "lxfb-delivery-status 2\nstream a\n", "lxfb-delivery-status 1\naccepted 1\n",
          "lxfb-delivery-status 1\nstream a\naccepted -1\n"}) {
        EXPECT_FALSE(ParseEngineDelivery(bad).found) << bad;
    }
}

}  // namespace
}  // namespace obrix_host
