// The plain-HTTP metrics port: /healthz, /metrics and the status page, and
// the request log that goes with the upload port.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "exposition_check.h"
#include "headless_chromium.h"
#include "server_fixture.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Adds the metrics port and a client certificate of its own to the shared server fixture. Each
// test starts its server with Args() and posts with WithCertificate(), since the upload port here
// demands a client certificate.
class OpsPortTest : public LxfbServerTest {
protected:
    // Port 0 lets the system pick a free port. RunningServer looks for --metrics-listen among
    // these arguments and then reads a second start-up line, which is what fills metrics_url().
    // Options in `more` come last.
    std::vector<std::string> Args(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = MutualTlsArgs();
        args.insert(args.end(), {"--metrics-listen", "0"});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The certificate is issued on the first call and reused after that, with an empty path
    // marking that there is none yet. Its name host-9 comes back as the client subject in the
    // request log.
    PostOptions WithCertificate() {
        if (client_.cert.empty()) client_ = ca_.IssueClient("ops-client", "host-9");
        PostOptions options = Trusting();
        options.client_cert_path = client_.cert;
        options.client_key_path = client_.key;
        return options;
    }

    // Batches of records with the given module ids ("" for none).
    std::string ModuleBatch(const std::string& guid, uint64_t batch_id, uint64_t first_sequence,
                            const std::vector<std::string>& modules) {
        // Sequences run on from first_sequence: with 1 and three modules the records get 1, 2 and
        // 3. Batches under one GUID need ranges that do not overlap, or the records count as
        // duplicates.
        lxfb::upload::Batch batch;
        batch.set_guid(guid);
        batch.set_batch_id(batch_id);
        for (size_t i = 0; i < modules.size(); ++i) {
            lxfb::upload::Record* record = batch.add_records();
            *record = FullRecord(first_sequence + i);
            // FullRecord() fills in a module id, so it has to be cleared for the field to be
            // absent and the row's module_id to be null.
            if (modules[i].empty()) {
                record->clear_module_id();
            } else {
                record->set_module_id(modules[i]);
            }
        }
        return Gzip(batch.SerializeAsString());
    }

    // Separate from the private member of the same name in LxfbServerTest, so
    // AuthenticatedClient() does not use this certificate.
    CertFiles client_;
};

// Counts each kind of request on the client side, then checks that the metrics and the request log
// agree with it. JSON logging matters because every stderr line is parsed below.
TEST_F(OpsPortTest, HealthAndMetricsAfterADemoSizedRun) {
    RunningServer server(Args({"--log-format", "json"}));
    // A bare port is served on loopback only.
    EXPECT_EQ(server.metrics_url().rfind("http://127.0.0.1:", 0), 0u) << server.metrics_url();
    // 200 records in 20 batches from four machines, two batches again, one
    // body that is no batch, and a client without a certificate.
    const PostOptions client = WithCertificate();
    // No sequence repeats: batch 0 sends 1 to 10 as machine-0, batch 13 sends 131 to 140 as
    // machine-1. All 200 records are therefore new.
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<uint64_t> sequences;
        for (int i = 0; i < 10; ++i) sequences.push_back(static_cast<uint64_t>(batch * 10 + i + 1));
        const PostResult result =
            Post(server.url(), BatchBody("machine-" + std::to_string(batch % 4), batch, sequences),
                 client);
        ASSERT_EQ(result.status, 200) << result.body;
    }
    // Exactly the first batch again, twice: both are answered 200 and add 20 duplicates, but no
    // stored record.
    for (int batch = 0; batch < 2; ++batch) {
        const PostResult again =
            Post(server.url(), BatchBody("machine-0", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), client);
        ASSERT_EQ(again.status, 200);
    }
    EXPECT_EQ(Post(server.url(), Gzip("no batch"), client).status, 400);
    // Without a certificate the exchange fails below HTTP, so the check is on curl's code and not
    // on a status.
    EXPECT_NE(Post(server.url(), BatchBody("g", 1, {1}), Trusting()).curl_code, 0);

    const GetResult health = Get(server.metrics_url() + "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\ndatabase: ok\n");

    // Read before the second connection without a certificate further down, so one handshake
    // failure is counted here although the log ends up with two.
    const GetResult metrics = Get(server.metrics_url() + "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.content_type.rfind("text/plain; version=0.0.4", 0), 0u)
        << metrics.content_type;
    const Exposition parsed = ParseExposition(metrics.body);
    for (const std::string& error : parsed.errors) ADD_FAILURE() << error;
    // The 22 batches are the 20 distinct ones and the 2 repeats, which count as stored batches and
    // as commits too. The body that is no batch adds the 400 and makes 23 timed requests, but no
    // commit. The refused handshake is in none of these.
    const std::map<std::string, double> expected = {
        {"lxfb_records_stored_total", 200},
        {"lxfb_records_duplicate_total", 20},
        {"lxfb_batches_stored_total", 22},
        {"lxfb_http_responses_total{status=\"200\"}", 22},
        {"lxfb_http_responses_total{status=\"400\"}", 1},
        {"lxfb_http_request_duration_seconds_count", 23},
        {"lxfb_db_commit_duration_seconds_count", 22},
        {"lxfb_tls_handshake_failures_total{reason=\"error\"}", 1},
        {"lxfb_inflight_bytes", 0},
    };
    for (const auto& [series, value] : expected) {
        // Stops with the whole page printed when a series is absent, since at() would throw
        // without saying what was listed.
        ASSERT_TRUE(parsed.samples.count(series)) << series << "\n" << metrics.body;
        EXPECT_EQ(parsed.samples.at(series), value) << series;
    }
    EXPECT_GT(parsed.samples.at("lxfb_received_bytes_total"), 0);
    // Bodies travel as gzip, so the batches must add up to more bytes than were received.
    EXPECT_GT(parsed.samples.at("lxfb_batch_bytes_total"),
              parsed.samples.at("lxfb_received_bytes_total"));

    EXPECT_EQ(Get(server.metrics_url() + "/nothing-here").status, 404);
    // The upload port keeps client certificates mandatory: no page there.
    EXPECT_NE(
        Post("https://127.0.0.1:" + std::to_string(server.port()) + "/healthz", "", Trusting())
            .curl_code,
        0);

    // The log is complete only once the process has ended, so the server is stopped before its
    // stderr is read.
    const ProcessResult stopped = server.Stop();
    std::vector<Json> lines;
    for (const std::string& line : Lines(stopped.err)) lines.push_back(Json::parse(line));
    // The two connections without a certificate left a line each.
    ASSERT_EQ(lines.size(), 25u) << stopped.err;
    // The partition must be stable: the checks by index below rely on the answered requests
    // staying in the order they were sent. 25 lines are 20 batches, 2 repeats, 1 bad body and 2
    // refusals; the requests to the metrics port leave none.
    const auto refused = std::stable_partition(
        lines.begin(), lines.end(), [](const Json& line) { return !line.contains("refused"); });
    ASSERT_EQ(lines.end() - refused, 2) << stopped.err;
    for (auto line = refused; line != lines.end(); ++line) {
        EXPECT_EQ((*line)["phase"], "handshake");
        EXPECT_EQ((*line)["reason"], "peer did not return a certificate");
    }
    lines.erase(refused, lines.end());
    for (const Json& line : lines) {
        EXPECT_EQ(line["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << line;
        EXPECT_EQ(line["client"], "CN=host-9,O=Lumorandix Test") << line;
        EXPECT_GE(line["latency_ms"].get<double>(), 0) << line;
        EXPECT_EQ(line["time"].get<std::string>().size(), 24u) << line;  // milliseconds, UTC
    }
    // Posts ran one after another, so index 0 is the first batch, 20 and 21 are the repeats and 22
    // is the bad body.
    EXPECT_EQ(lines[0]["guid"], "machine-0");
    EXPECT_EQ(lines[0]["records"], 10);
    EXPECT_EQ(lines[0]["stored"], 10);
    EXPECT_EQ(lines[21]["duplicates"], 10);
    EXPECT_EQ(lines[22]["status"], 400);
    EXPECT_FALSE(lines[22]["reason"].get<std::string>().empty()) << lines[22];
}

// Compares what a real browser lays out with the rows in the database, so both the numbers in the
// page and the drawn heights are checked.
TEST_F(OpsPortTest, StatusPageChartIsDrawnFromTheStoredRowsInABrowser) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no Chromium (scripts/install-deps installs it; or set LXFB_CHROMIUM)";
    RunningServer server(Args());
    const PostOptions client = WithCertificate();
    // Over the three batches alpha gets 3 + 6 = 9 records, beta 1 + 2 = 3, no module 1 + 1 = 2 and
    // the marked-up name 1. Sequences start at 1 each time, which is fine because the GUIDs
    // differ.
    ASSERT_EQ(Post(server.url(), ModuleBatch("m-1", 1, 1, {"alpha", "alpha", "beta", "", "alpha"}),
                   client)
                  .status,
              200);
    ASSERT_EQ(Post(server.url(),
                   ModuleBatch(
                       "m-2", 1, 1,
                       {"beta", "alpha", "alpha", "alpha", "alpha", "alpha", "alpha", "beta", ""}),
                   client)
                  .status,
              200);
    // A module id with markup in it has to reach the chart as plain text, or its name would not
    // match the stored one.
    ASSERT_EQ(Post(server.url(), ModuleBatch("m-3", 1, 1, {"gamma <b>bold</b>"}), client).status,
              200);
    // Gives the page's error section something to show.
    EXPECT_EQ(Post(server.url(), Gzip("no batch"), client).status, 400);

    std::map<std::string, double> stored;  // records per module, as the database has them
    for (const Json& row : DumpJson()) {
        stored[row["module_id"].is_null() ? "(no module)" : row["module_id"].get<std::string>()] +=
            1;
    }
    ASSERT_EQ(stored.size(), 4u);

    // Opened only after all the posts, so that the page it loads already covers them.
    HeadlessChromium browser(chromium, server.metrics_url() + "/");
    ASSERT_EQ(browser.error(), "");
    // What the browser laid out: each bar's module, records and drawn height.
    const Json bars = Json::parse(browser.Evaluate(
        "JSON.stringify([...document.querySelectorAll('svg.chart rect.bar')].map(r => ({"
        "module: r.dataset.module, records: Number(r.dataset.records),"
        "height: r.getBoundingClientRect().height})))"));
    std::map<std::string, double> drawn;
    double pixels_per_record = 0;
    for (const Json& bar : bars) {
        const double records = bar["records"];
        const double height = bar["height"];
        drawn[bar["module"]] += records;
        ASSERT_GT(height, 1) << bar;
        // The first bar sets the scale and the others must keep it within 2 percent: at 20 pixels
        // per record, 9 records must be between 176.4 and 183.6 pixels high.
        if (pixels_per_record == 0) pixels_per_record = height / records;
        EXPECT_NEAR(height / records, pixels_per_record, pixels_per_record * 0.02) << bar;
    }
    // Comparing whole maps also catches a module that has no bar and a bar that has no module in
    // the database.
    EXPECT_EQ(drawn, stored);
    const Json page = Json::parse(browser.Evaluate(
        "JSON.stringify({machines: document.querySelectorAll('#machines td code').length,"
        "errors: document.querySelector('#errors').innerText, scripts: document.scripts.length,"
        "title: document.title})"));
    EXPECT_EQ(page["machines"], 3);
    EXPECT_NE(page["errors"].get<std::string>().find("400"), std::string::npos) << page;
    EXPECT_EQ(page["scripts"], 0);
    WriteFile(dir_.file("status-page.png"), browser.Screenshot());
    // When the variable is set, the picture is also written to that path, outside the test's
    // temporary folder.
    if (const char* keep = std::getenv("LXFB_KEEP_SCREENSHOT")) {
        WriteFile(keep, ReadFile(dir_.file("status-page.png")));
    }
}

}  // namespace
}  // namespace lxfb_test
