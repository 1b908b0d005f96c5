/*
 * Drives the lxfb-server program from outside, over HTTPS and through its command line, and checks
 * the answers against the rows that end up in the database. Most tests start a server, post
 * batches built from known records and then read the rows back with DumpJson(). The cases cover
 * storing each record once per GUID and sequence, refusals that must leave no row, client
 * certificates, the memory budget, signals and exit statuses. Servers that get BaseArgs() take
 * clients without certificates, while those with MutualTlsArgs() require one.
 */
#include <signal.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// In the same order as `values` in the test below, which pairs the two by index; a change to one
// needs the same change in the other.
const char* const kPropertyNames[] = {"schema_id",      "prod_id",       "prod_ver",
                                      "prod_lang_code", "prod_platform", "os_name",
                                      "os_ver",         "module_id",     "module_ver"};

// A record is identified by its GUID and sequence, not by its batch: sending it again, in the same
// batch or in another, must count as a duplicate.
TEST_F(LxfbServerTest, StoresEachRecordOnceAcrossRepeatedAndOverlappingBatches) {
    RunningServer server(BaseArgs());
    const std::string guid = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";
    // Kept in a variable so that the second delivery sends the very same bytes.
    const std::string first = BatchBody(guid, 1, {1, 2, 3});

    struct Case {
        const char* what;
        std::string body;
        uint32_t stored;
        uint32_t duplicates;
    } cases[] = {
        {"first delivery", first, 3, 0},
        {"the same batch again", first, 0, 3},
        {"overlapping batch", BatchBody(guid, 2, {3, 4}), 1, 1},
        {"same sequence, other machine", BatchBody("other-guid", 1, {1}), 1, 0},
    };
    // The order of the cases matters, as each builds on the rows left by those before it. Batch 2
    // repeats sequence 3 and brings 4, hence 1 duplicate and 1 stored; sequence 1 under another
    // GUID is new. The stored counts add up to 3 + 0 + 1 + 1 = 5 rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PostResult result = Post(server.url(), c.body, Trusting());
        ASSERT_EQ(result.curl_code, 0);
        ASSERT_EQ(result.status, 200) << result.body;
        const auto ack = Ack(result);
        EXPECT_EQ(ack.stored(), c.stored);
        EXPECT_EQ(ack.duplicates(), c.duplicates);
    }

    const std::vector<Json> records = DumpJson();
    ASSERT_EQ(records.size(), 5u);
    // The second row is sequence 2 of the first batch, so FullRecord(2) gives the values it must
    // hold.
    const Json& r = records[1];
    const lxfb::upload::Record expected = FullRecord(2);
    EXPECT_EQ(r["guid"], guid);
    EXPECT_EQ(r["sequence"], 2);
    EXPECT_EQ(r["batch_id"], 1);
    const std::string values[] = {
        expected.schema_id(),      expected.prod_id(),       expected.prod_ver(),
        expected.prod_lang_code(), expected.prod_platform(), expected.os_name(),
        expected.os_ver(),         expected.module_id(),     expected.module_ver()};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r[kPropertyNames[i]], values[i]) << kPropertyNames[i];
    // JSON strings cannot carry arbitrary bytes, so the dump has the two binary fields in Base64.
    EXPECT_EQ(FromBase64(r["blob"]), expected.blob());
    EXPECT_EQ(r["file_name"], expected.file_name());
    EXPECT_EQ(FromBase64(r["file_content"]), expected.file_content());
    EXPECT_EQ(r["accepted_unix_ms"], expected.accepted_unix_ms());
    // The server takes clients without certificates here, so there is no subject to record.
    EXPECT_TRUE(r["client_subject"].is_null());
    // A time in seconds would fall far short of this bound, so the unit is checked along with the
    // presence of a value.
    EXPECT_GT(r["received_unix_ms"].get<int64_t>(), 1700000000000);
    EXPECT_EQ(server.Stop().exit_status, 0);
}

// Uses three full records and one that has nothing but a sequence, to show how absent fields
// appear in each output.
TEST_F(LxfbServerTest, DumpAndStatsDescribeTheStoredRecords) {
    RunningServer server(BaseArgs());
    lxfb::upload::Batch sparse;  // a record with only its sequence
    sparse.set_guid("g2");
    sparse.set_batch_id(9);
    // The largest unsigned 64-bit number. Passed through a signed type on its way into or out of
    // the database, it would come back as -1.
    sparse.add_records()->set_sequence(18446744073709551615ULL);
    ASSERT_EQ(Post(server.url(), BatchBody("g1", 1, {1, 2, 3}), Trusting()).status, 200);
    ASSERT_EQ(Post(server.url(), Gzip(sparse.SerializeAsString()), Trusting()).status, 200);

    const ProcessResult dump = Tool({"dump", "--db", db_});
    ASSERT_EQ(dump.exit_status, 0) << dump.err;
    const std::vector<std::string> lines = Lines(dump.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("guid=g1 sequence=1 batch_id=1 schema_id=schema-1 "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" os_name=\"Mac OS X\" "), std::string::npos) << lines[0];
    // The blob is printed as hex, two digits a byte: 18 digits for the 9 bytes of the first
    // record's blob.
    EXPECT_NE(lines[0].find(" blob=000120626c6f622031 "), std::string::npos) << lines[0];
    // Received follows right after batch_id, so absent fields are left out of the line and not
    // printed empty.
    EXPECT_EQ(lines[3].rfind("guid=g2 sequence=18446744073709551615 batch_id=9 received=", 0), 0u)
        << lines[3];

    const ProcessResult stats = Tool({"stats", "--db", db_});
    ASSERT_EQ(stats.exit_status, 0) << stats.err;
    // 27 + 45 = 72 bytes. The record with only a sequence adds nothing.
    const size_t bytes = 3 * 9 + 3 * 15;  // blobs "\0\1 blob N", files "file content N\n"
    // Records without a value are counted under (none). Sequences 1 and 3 have the module odd and
    // 2 has even, which gives the counts 2 and 1.
    EXPECT_EQ(stats.out,
              "records: 4\ndistinct GUIDs: 2\nstreams: 2\nbytes: " + std::to_string(bytes) +
                  "\nrecords per module_id:\n  (none): 1\n  even: 1\n  odd: 2\n"
                  "records per schema_id:\n  (none): 1\n  schema-1: 1\n"
                  "  schema-2: 1\n  schema-3: 1\n");
    const ProcessResult stats_json = Tool({"stats", "--json", "--db", db_});
    const Json parsed = Json::parse(stats_json.out);
    EXPECT_EQ(parsed["records"], 4);
    EXPECT_EQ(parsed["distinct_guids"], 2);
    // Index 2 because the list has the same order as the text output: none, even, odd.
    EXPECT_EQ(parsed["modules"][2]["module_id"], "odd");
    EXPECT_EQ(parsed["modules"][2]["records"], 2);
}

// The certificate's issuer decides who may upload, and the subject of an accepted certificate is
// stored with the record.
TEST_F(LxfbServerTest, MutualTlsRecordsTheSubjectAndRefusesOtherClients) {
    RunningServer server(MutualTlsArgs());
    TestCa rogue(dir_.path(), "rogue");
    const CertFiles good = ca_.IssueClient("client", "host-7");
    // Has the same subject name as the good client, so only the issuer can be the ground for
    // refusing it.
    const CertFiles stranger = rogue.IssueClient("stranger", "host-7");

    PostOptions with_good = Trusting();
    with_good.client_cert_path = good.cert;
    with_good.client_key_path = good.key;
    const PostResult accepted = Post(server.url(), BatchBody("g", 1, {1}), with_good);
    ASSERT_EQ(accepted.curl_code, 0);
    EXPECT_EQ(accepted.status, 200);

    PostOptions with_stranger = Trusting();
    with_stranger.client_cert_path = stranger.cert;
    with_stranger.client_key_path = stranger.key;
    // Each refused client sends a sequence of its own. Had one been let in, its record would be an
    // extra row and not pass as a duplicate of sequence 1.
    EXPECT_NE(Post(server.url(), BatchBody("g", 1, {2}), with_stranger).curl_code, 0);
    EXPECT_NE(Post(server.url(), BatchBody("g", 1, {3}), Trusting()).curl_code, 0);

    const std::vector<Json> records = DumpJson();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["client_subject"], "CN=host-7,O=Lumorandix Test");
}

// The server refuses uploads for the first 3 seconds and then works normally, without a restart.
TEST_F(LxfbServerTest, FailsOnPurposeForTheGivenTimeThenStores) {
    std::vector<std::string> args = BaseArgs();
    args.insert(args.end(), {"--fail-status", "503", "--fail-for", "3s", "--retry-after", "7"});
    RunningServer server(args);
    const std::string body = BatchBody("g", 1, {1});

    const PostResult refused = Post(server.url(), body, Trusting());
    ASSERT_EQ(refused.curl_code, 0);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.retry_after, "7");
    // Nothing of the refused batch is kept, which is also why the same body can count as 1 stored
    // record at the end.
    EXPECT_TRUE(DumpJson().empty());

    // The window is measured in the server's own clock: poll until it ends.
    PostResult result;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Ends at the first status other than 503, or after 60 seconds so that a server that never
    // recovers fails the test and does not hang it.
    do {
        std::this_thread::sleep_for(100ms);
        result = Post(server.url(), body, Trusting());
    } while (result.status == 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(result.status, 200);
    // The start time is taken right after the child is launched, before the wait for its listening
    // line, so the time the server needs to come up counts towards the 3 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - server.started(), 3s);
    // The header belongs to the refusals only and must be gone from the normal answer.
    EXPECT_EQ(result.retry_after, "");
    EXPECT_EQ(Ack(result).stored(), 1u);
}

// With no --fail-for the refusals do not end by themselves, and with no --retry-after the answer
// names no delay.
TEST_F(LxfbServerTest, FailStatusWithoutDurationLastsAndSendsNoRetryAfter) {
    std::vector<std::string> args = BaseArgs();
    args.insert(args.end(), {"--fail-status", "400"});
    RunningServer server(args);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const PostResult result = Post(server.url(), BatchBody("g", 1, {1}), Trusting());
        EXPECT_EQ(result.status, 400);
        EXPECT_EQ(result.retry_after, "");
    }
    EXPECT_TRUE(DumpJson().empty());
}

// Small limits let each case break one rule at a time: 4096 bytes on the wire, 65536 inflated and
// 8192 for a record. The status tells the kinds apart: 400 for content that makes no valid batch,
// 413 for size and 415 for the encoding.
TEST_F(LxfbServerTest, RefusesMalformedAndOversizeBodies) {
    std::vector<std::string> args = BaseArgs();
    args.insert(args.end(), {"--max-request-bytes", "4096", "--max-batch-bytes", "65536",
                             "--max-record-bytes", "8192"});
    RunningServer server(args);

    // Lacks a required field, so it is serialized below with the Partial variant, which skips
    // protobuf's check for required fields.
    lxfb::upload::Batch no_guid;
    no_guid.set_batch_id(1);
    // Set but empty satisfies protobuf's check for required fields, so the server has to turn this
    // one down by a rule of its own.
    lxfb::upload::Batch empty_guid;
    empty_guid.set_guid("");
    empty_guid.set_batch_id(1);
    lxfb::upload::Batch bomb;  // a few hundred bytes on the wire, 1 MiB inside
    bomb.set_guid("g");
    bomb.set_batch_id(1);
    bomb.add_records()->set_sequence(1);
    // 1048576 zero bytes are 16 times the batch limit, yet compress to far less than the request
    // limit. Only a check made on the inflated size can catch this.
    bomb.mutable_records(0)->set_blob(std::string(1 << 20, '\0'));
    lxfb::upload::Batch big_record;  // small on the wire and in all, one record too large
    big_record.set_guid("g");
    big_record.set_batch_id(1);
    big_record.add_records()->set_sequence(1);
    big_record.add_records()->set_sequence(2);
    // 9000 bytes exceed the record limit of 8192 but stay well under the batch limit. The repeated
    // letter compresses well, so the request limit is not reached either.
    big_record.mutable_records(1)->set_blob(std::string(9000, 'x'));
    std::string incompressible;
    // Random bytes hardly shrink under gzip, so 8192 of them stay over the 4096 allowed on the
    // wire. The fixed seed gives the same body on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 8192; ++i) incompressible.push_back(static_cast<char>(random()));

    struct Case {
        const char* what;
        std::string body;
        std::string encoding;
        long status;
    } cases[] = {
        {"not gzip at all", "plain bytes", "gzip", 400},
        {"gzip of bytes that are no batch", Gzip("\xff\xff\xff\xff"), "gzip", 400},
        {"batch without its required guid", Gzip(no_guid.SerializePartialAsString()), "gzip", 400},
        {"batch with an empty guid", Gzip(empty_guid.SerializeAsString()), "gzip", 400},
        {"body over the request limit", Gzip(incompressible), "gzip", 413},
        {"body inflating past the batch limit", Gzip(bomb.SerializeAsString()), "gzip", 413},
        {"record over the record limit", Gzip(big_record.SerializeAsString()), "gzip", 413},
        {"a body far over the request limit", std::string(8u << 20, 'x'), "identity", 413},
        {"encoding the server cannot undo", "abc", "compress", 415},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostOptions options = Trusting();
        options.content_encoding = c.encoding;
        const PostResult result = Post(server.url(), c.body, options);
        // The client must get a proper HTTP answer in each case, even when it is still sending a
        // body of 8 MiB, and not just a broken connection.
        ASSERT_EQ(result.curl_code, 0);
        EXPECT_EQ(result.status, c.status) << result.body;
    }
    // The server still works after all the refusals. The single row also shows that none of the
    // refused batches left a record behind.
    EXPECT_EQ(Post(server.url(), BatchBody("g", 1, {1}), Trusting()).status, 200);
    EXPECT_EQ(DumpJson().size(), 1u);
}

// One client fills the budget with an unfinished upload, a second is turned away meanwhile, and
// both succeed once the first has finished.
TEST_F(LxfbServerTest, RequestsOverTheMemoryBudgetAreAskedToComeBackLater) {
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--max-inflight-bytes", "80000", "--metrics-listen", "0"});
    RunningServer server(args);
    // A request that holds the whole budget while its body trickles in (a
    // request alone is admitted even over the budget).
    lxfb::upload::Batch large;
    large.set_guid("g");
    large.set_batch_id(1);
    large.add_records()->set_sequence(1);
    std::string noise;
    std::mt19937 random(11);
    // Random bytes do not compress, so the gzip body still needs the full 80000 bytes of the
    // budget.
    for (int i = 0; i < 80000; ++i) noise.push_back(static_cast<char>(random()));
    large.mutable_records(0)->set_blob(noise);
    const std::string request = BatchRequest(Gzip(large.SerializeAsString()));
    TlsTestClient holder(server.port(), AuthenticatedClient());
    ASSERT_TRUE(holder.connected()) << holder.error();
    // The index just past the blank line that ends the head; the 4 covers the two line breaks
    // found.
    const size_t head_end = request.find("\r\n\r\n") + 4;
    // The head and the first 100 bytes of the body: enough for the server to admit the request,
    // which then stays open for the rest.
    ASSERT_TRUE(holder.Write(request.substr(0, head_end + 100)));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The server takes in the head in its own time. Without this wait the second client could
    // arrive before the budget is taken and be admitted. Metric() gives -1 for an unlisted series,
    // which counts as not yet taken.
    while (server.Metric("lxfb_inflight_bytes") < 80000 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }

    PostOptions client = Trusting();
    const CertFiles other = ca_.IssueClient("other", "host-8");
    client.client_cert_path = other.cert;
    client.client_key_path = other.key;
    // A machine of its own: the GUID "g" belongs to the holder's certificate.
    const PostResult refused = Post(server.url(), BatchBody("g8", 2, {2}), client);
    ASSERT_EQ(refused.curl_code, 0);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.retry_after, "1");
    // Its own reason, apart from the database's 503s.
    EXPECT_EQ(server.Metric("lxfb_http_unavailable_responses_total{reason=\"memory_budget\"}"), 1);
    EXPECT_EQ(
        server.Metric("lxfb_http_unavailable_responses_total{reason=\"database_unavailable\"}"), 0);

    // Completing the body lets the first request finish and gives its share of the budget back.
    ASSERT_TRUE(holder.Write(request.substr(head_end + 100)));
    const auto answer = holder.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The same batch that was refused now goes through, as the 503 promised with its Retry-After.
    EXPECT_EQ(Post(server.url(), BatchBody("g8", 2, {2}), client).status, 200);
    // Back at exactly 0: a request that kept part of its share would slowly use up the budget.
    EXPECT_EQ(server.Metric("lxfb_inflight_bytes"), 0);
    EXPECT_EQ(DumpJson().size(), 2u);
}

// Both signals must end the server with status 0, and the second server starts on the database the
// first one left.
TEST_F(LxfbServerTest, StopsCleanlyOnSignalsAndKeepsRecordsAcrossRestarts) {
    const std::string body = BatchBody("g", 1, {1});
    uint32_t expected_stored = 1;  // only the first server sees the record as new
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        RunningServer server(BaseArgs());
        const PostResult result = Post(server.url(), body, Trusting());
        ASSERT_EQ(result.status, 200);
        // The first server stores the record. The second gets the same body and finds it already
        // there, so it stores 0.
        EXPECT_EQ(Ack(result).stored(), expected_stored);
        const ProcessResult stopped = server.Stop(signal_number);
        EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
        EXPECT_EQ(DumpJson().size(), 1u);
        expected_stored = 0;
    }
}

// Eight clients race to deliver the same batch, so the check for duplicates has to hold between
// requests that overlap in time.
TEST_F(LxfbServerTest, ConcurrentCopiesOfABatchAreStoredOnce) {
    RunningServer server(BaseArgs());
    const std::string body = BatchBody("g", 1, {1, 2, 3, 4, 5});
    constexpr int kClients = 8;
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves.
    std::vector<PostResult> results(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        clients.emplace_back([&, i] { results[i] = Post(server.url(), body, Trusting()); });
    }
    // All results must be in before they are read below.
    for (std::thread& client : clients) client.join();
    uint32_t stored = 0;
    uint32_t duplicates = 0;
    for (const PostResult& result : results) {
        ASSERT_EQ(result.status, 200) << "curl " << result.curl_code << ": " << result.body;
        const auto ack = Ack(result);
        stored += ack.stored();
        duplicates += ack.duplicates();
    }
    // Which client stores which record is left open, so only the sums are checked: 8 times 5
    // records make 40, of which 5 are stored and 35 are duplicates.
    EXPECT_EQ(stored, 5u);
    EXPECT_EQ(duplicates, 5u * (kClients - 1));
    EXPECT_EQ(DumpJson().size(), 5u);
}

// The statuses follow one scheme: 0 for help, 2 for a command line that is wrong in itself, and 1
// when the command line is fine but a file it names cannot be used.
TEST_F(LxfbServerTest, CommandLineExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        // Only a part of the output, so the wording around it can change without breaking the
        // test.
        const char* in_output;
    } cases[] = {
        {{}, 2, "Usage:"},
        {{"--help"}, 0, "Usage:"},
        {{"--help"}, 0, "--max-connections-per-peer N"},  // the serve options as well
        {{"serve", "--help"}, 0, "--client-ca"},
        {{"dump", "--help"}, 0, "--json"},
        {{"stats", "--help"}, 0, "distinct GUIDs"},
        {{"frobnicate"}, 2, "unknown subcommand"},
        {{"--db", "x", "--bogus"}, 2, "unknown option --bogus"},
        {{"--db", "x", "--cert", "c"}, 2, "--cert and --key are required"},
        {{"--db", "x", "--cert", "c", "--key", "k"}, 2, "--client-ca is required"},
        {{"--db", "x", "--cert", "c", "--key", "k", "--client-ca", "a",
          "--allow-anonymous-clients"},
         2,
         "contradicts --client-ca"},
        {{"--db", "x", "--cert", "c", "--key", "k", "--allow-anonymous-clients", "--fail-for",
          "1s"},
         2,
         "need --fail-status"},
        {{"--db", "x", "--cert", "c", "--key", "k", "--allow-anonymous-clients", "--fail-status",
          "99"},
         2,
         "from 100 to 599"},
        {{"--listen", "nonsense", "--db", "x"}, 2, "HOST:PORT"},
        {{"--status-page", "maybe", "--db", "x"}, 2, "expects on or off"},
        {{"--db", "x", "--cert", "c", "--key", "k", "--allow-anonymous-clients", "--crl", "l"},
         2,
         "--crl needs --client-ca"},
        {{"dump"}, 2, "--db is required"},
        {{"--db", "x.sqlite", "--cert", "/nonexistent/c.pem", "--key", "/nonexistent/k.pem",
          "--allow-anonymous-clients"},
         1,
         "cannot load certificate"},
        {{"dump", "--db", "/nonexistent/records.sqlite"}, 1, "cannot read"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            // Stands for a path in the test's own folder, which is not known in the table. That
            // case has a complete set of options and gets as far as loading files, so a relative
            // name could leave a database in the working directory.
            if (arg == "x.sqlite") arg = dir_.file("x.sqlite");
        }
        const ProcessResult result = Tool(args);
        // Both streams are searched together, so a case does not depend on which one the text is
        // printed to.
        const std::string output = result.out + result.err;
        EXPECT_EQ(result.exit_status, c.exit_status) << output;
        EXPECT_NE(output.find(c.in_output), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace lxfb_test
