// lxfb-load against one receiver on SQLite: it rides out a receiver that
// refuses for a while with the engine's back-off, and its exactly-once check
// fails when the database holds records of its machines that the run never
// had answered.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace lxfb_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kLoad = LXFB_LOAD_PATH;

class LoadToolTest : public LxfbServerTest {
protected:
    struct Run {
        int exit_status = -1;
        Json report;  // the --json report, null when none was printed
        std::string err;
    };

    Run Load(const RunningServer& server, const std::string& prefix, int records,
             int machines = 3) {
        const ProcessResult run = RunProcess({kLoad,
                                              "--url",
                                              server.url(),
                                              "--ca",
                                              ca_.cert_path(),
                                              "--cert",
                                              client_.cert,
                                              "--key",
                                              client_.key,
                                              "--machines",
                                              std::to_string(machines),
                                              "--connections",
                                              "2",
                                              "--records",
                                              std::to_string(records),
                                              "--guid-prefix",
                                              prefix,
                                              "--check-db",
                                              db_,
                                              "--drain",
                                              "60s",
                                              "--json",
                                              "--quiet"},
                                             {}, ChildProcess::Env{}, 120s);
        Run result{run.exit_status, Json(), run.err};
        for (const std::string& line : Lines(run.out)) {
            const Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("records_delivered")) result.report = parsed;
        }
        return result;
    }

    CertFiles client_ = ca_.IssueClient("load", "load-1");
};

TEST_F(LoadToolTest, RetriesThroughRefusalsAndEveryRecordIsStoredOnce) {
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--fail-status", "503", "--fail-for", "2s"});
    RunningServer server(args);

    const Run run = Load(server, "refused", 60);
    ASSERT_TRUE(run.report.is_object()) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.report.dump();
    EXPECT_EQ(run.report["records_delivered"], 60);
    EXPECT_GT(run.report["answers"].value("503", 0), 0) << run.report.dump();
    EXPECT_GT(run.report["retries"].get<int>(), 0);
    EXPECT_TRUE(run.report["check"]["ok"]) << run.report.dump();
    EXPECT_EQ(run.report["check"]["stored_records"], 60);
    EXPECT_EQ(DumpJson().size(), 60u);
}

// A second run under the same GUIDs sends sequences 1..n again, which the
// receiver takes as duplicates, while the database also holds the first run's
// later sequences: those are rows the second run never had answered. One
// machine, because with several the batches fall to whichever machine is free,
// and a machine may then reach further in the second run than in the first.
TEST_F(LoadToolTest, CheckFailsOnRowsTheRunNeverSent) {
    RunningServer server(MutualTlsArgs());
    const Run first = Load(server, "again", 60, 1);
    ASSERT_TRUE(first.report.is_object()) << first.err;
    ASSERT_EQ(first.exit_status, 0) << first.report.dump();

    const Run second = Load(server, "again", 30, 1);
    ASSERT_TRUE(second.report.is_object()) << second.err;
    EXPECT_EQ(second.exit_status, 1) << second.report.dump();
    EXPECT_EQ(second.report["records_delivered"], 30);
    EXPECT_GT(second.report["duplicates_reported"].get<int>(), 0);
    EXPECT_FALSE(second.report["check"]["ok"]);
    EXPECT_EQ(second.report["check"]["stored_records"], 60);
    EXPECT_GT(second.report["check"]["problems"].get<int>(), 0);
    EXPECT_EQ(DumpJson().size(), 60u);
}

}  // namespace
}  // namespace lxfb_test
