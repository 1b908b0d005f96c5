#include <signal.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "child_process.h"
#include "lxfb_upload.pb.h"
#include "test_pki.h"
#include "upload_client.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kServer = LXFB_SERVER_PATH;
const char* const kPropertyNames[] = {"schema_id",     "prod_id", "prod_ver",
                                      "prod_lang_code", "prod_platform", "os_name",
                                      "os_ver",        "module_id", "module_ver"};

// A record whose every field is set, and differs from record to record.
lxfb::upload::Record FullRecord(uint64_t sequence) {
  lxfb::upload::Record record;
  const std::string n = std::to_string(sequence);
  record.set_sequence(sequence);
  record.set_schema_id("schema-" + n);
  record.set_prod_id("prod");
  record.set_prod_ver("1.2.3");
  record.set_prod_lang_code("1033");
  record.set_prod_platform("mac");
  record.set_os_name("Mac OS X");
  record.set_os_ver("10.15.7");
  record.set_module_id(sequence % 2 == 0 ? "even" : "odd");
  record.set_module_ver("4.5");
  record.set_blob(std::string("\x00\x01 blob ", 8) + n);
  record.set_file_name("report-" + n + ".txt");
  record.set_file_content("file content " + n + "\n");
  record.set_accepted_unix_ms(1700000000000ULL + sequence);
  return record;
}

std::string BatchBody(const std::string& guid, uint64_t batch_id,
                      const std::vector<uint64_t>& sequences) {
  lxfb::upload::Batch batch;
  batch.set_guid(guid);
  batch.set_batch_id(batch_id);
  for (uint64_t sequence : sequences) *batch.add_records() = FullRecord(sequence);
  return Gzip(batch.SerializeAsString());
}

std::string FromBase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return "<bad base64>";
  size_t length = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(length);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// lxfb-server running as a child on a free loopback port.
class RunningServer {
 public:
  explicit RunningServer(const std::vector<std::string>& args)
      : process_(Command(args)), started_(std::chrono::steady_clock::now()) {
    const auto line = process_.ReadLine(30s);
    const std::string prefix = "lxfb-server listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "no listening line; stderr: " << process_.Wait(5s).err;
      return;
    }
    url_ = "https://127.0.0.1:" + line->substr(prefix.size()) + "/lxfb/v1/batches";
  }

  const std::string& url() const { return url_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  ProcessResult Stop(int signal_number = SIGTERM) {
    process_.Signal(signal_number);
    return process_.Wait(30s);
  }

 private:
  static std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command = {kServer, "--listen", "127.0.0.1:0"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  ChildProcess process_;
  std::chrono::steady_clock::time_point started_;
  std::string url_;
};

class LxfbServerTest : public ::testing::Test {
 protected:
  std::vector<std::string> BaseArgs() const {
    return {"--db", db_, "--cert", server_.cert, "--key", server_.key};
  }

  PostOptions Trusting() const {
    PostOptions options;
    options.ca_path = ca_.cert_path();
    return options;
  }

  static lxfb::upload::BatchAck Ack(const PostResult& result) {
    lxfb::upload::BatchAck ack;
    EXPECT_TRUE(ack.ParseFromString(result.body)) << result.body;
    return ack;
  }

  ProcessResult Tool(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {kServer};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command);
  }

  std::vector<Json> DumpJson() const {
    const ProcessResult dump = Tool({"dump", "--json", "--db", db_});
    EXPECT_EQ(dump.exit_status, 0) << dump.err;
    std::vector<Json> records;
    for (const std::string& line : Lines(dump.out)) records.push_back(Json::parse(line));
    return records;
  }

  TempDir dir_;
  std::string db_ = dir_.File("records.sqlite");
  TestCa ca_{dir_.path(), "good"};
  CertFiles server_ = ca_.IssueServer("server");
};

TEST_F(LxfbServerTest, StoresEachRecordOnceAcrossRepeatedAndOverlappingBatches) {
  RunningServer server(BaseArgs());
  const std::string guid = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";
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
  const Json& r = records[1];
  const lxfb::upload::Record expected = FullRecord(2);
  EXPECT_EQ(r["guid"], guid);
  EXPECT_EQ(r["sequence"], 2);
  EXPECT_EQ(r["batch_id"], 1);
  const std::string values[] = {expected.schema_id(),      expected.prod_id(),
                                expected.prod_ver(),       expected.prod_lang_code(),
                                expected.prod_platform(),  expected.os_name(),
                                expected.os_ver(),         expected.module_id(),
                                expected.module_ver()};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r[kPropertyNames[i]], values[i]) << kPropertyNames[i];
  EXPECT_EQ(FromBase64(r["blob"]), expected.blob());
  EXPECT_EQ(r["file_name"], expected.file_name());
  EXPECT_EQ(FromBase64(r["file_content"]), expected.file_content());
  EXPECT_EQ(r["accepted_unix_ms"], expected.accepted_unix_ms());
  EXPECT_TRUE(r["client_subject"].is_null());
  EXPECT_GT(r["received_unix_ms"].get<int64_t>(), 1700000000000);
  EXPECT_EQ(server.Stop().exit_status, 0);
}

TEST_F(LxfbServerTest, DumpAndStatsDescribeTheStoredRecords) {
  RunningServer server(BaseArgs());
  lxfb::upload::Batch sparse;  // a record with only its sequence
  sparse.set_guid("g2");
  sparse.set_batch_id(9);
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
  EXPECT_NE(lines[0].find(" blob=000120626c6f622031 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("guid=g2 sequence=18446744073709551615 batch_id=9 received=", 0), 0u)
      << lines[3];

  const ProcessResult stats = Tool({"stats", "--db", db_});
  ASSERT_EQ(stats.exit_status, 0) << stats.err;
  const size_t bytes = 3 * 9 + 3 * 15;  // blobs "\0\1 blob N", files "file content N\n"
  EXPECT_EQ(stats.out, "records: 4\ndistinct GUIDs: 2\nbytes: " + std::to_string(bytes) +
                           "\nrecords per module_id:\n  (none): 1\n  even: 1\n  odd: 2\n"
                           "records per schema_id:\n  (none): 1\n  schema-1: 1\n"
                           "  schema-2: 1\n  schema-3: 1\n");
  const ProcessResult stats_json = Tool({"stats", "--json", "--db", db_});
  const Json parsed = Json::parse(stats_json.out);
  EXPECT_EQ(parsed["records"], 4);
  EXPECT_EQ(parsed["distinct_guids"], 2);
  EXPECT_EQ(parsed["modules"][2]["module_id"], "odd");
  EXPECT_EQ(parsed["modules"][2]["records"], 2);
}

TEST_F(LxfbServerTest, MutualTlsRecordsTheSubjectAndRefusesOtherClients) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--client-ca", ca_.cert_path()});
  RunningServer server(args);
  TestCa rogue(dir_.path(), "rogue");
  const CertFiles good = ca_.IssueClient("client", "host-7");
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
  EXPECT_NE(Post(server.url(), BatchBody("g", 1, {2}), with_stranger).curl_code, 0);
  EXPECT_NE(Post(server.url(), BatchBody("g", 1, {3}), Trusting()).curl_code, 0);

  const std::vector<Json> records = DumpJson();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["client_subject"], "CN=host-7,O=Lumorandix Test");
}

TEST_F(LxfbServerTest, FailsOnPurposeForTheGivenTimeThenStores) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--fail-status", "503", "--fail-for", "3s", "--retry-after", "7"});
  RunningServer server(args);
  const std::string body = BatchBody("g", 1, {1});

  const PostResult refused = Post(server.url(), body, Trusting());
  ASSERT_EQ(refused.curl_code, 0);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.retry_after, "7");
  EXPECT_TRUE(DumpJson().empty());

  // The window is measured in the server's own clock: poll until it ends.
  PostResult result;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    std::this_thread::sleep_for(100ms);
    result = Post(server.url(), body, Trusting());
  } while (result.status == 503 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(result.status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - server.started(), 3s);
  EXPECT_EQ(result.retry_after, "");
  EXPECT_EQ(Ack(result).stored(), 1u);
}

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

TEST_F(LxfbServerTest, RefusesMalformedAndOversizeBodies) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--max-request-bytes", "4096", "--max-batch-bytes", "65536"});
  RunningServer server(args);

  lxfb::upload::Batch no_guid;
  no_guid.set_batch_id(1);
  lxfb::upload::Batch empty_guid;
  empty_guid.set_guid("");
  empty_guid.set_batch_id(1);
  lxfb::upload::Batch bomb;  // a few hundred bytes on the wire, 1 MiB inside
  bomb.set_guid("g");
  bomb.set_batch_id(1);
  bomb.add_records()->set_sequence(1);
  bomb.mutable_records(0)->set_blob(std::string(1 << 20, '\0'));
  std::string incompressible;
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
      {"encoding the server cannot undo", "abc", "compress", 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostOptions options = Trusting();
    options.content_encoding = c.encoding;
    const PostResult result = Post(server.url(), c.body, options);
    ASSERT_EQ(result.curl_code, 0);
    EXPECT_EQ(result.status, c.status) << result.body;
  }
  EXPECT_EQ(Post(server.url(), BatchBody("g", 1, {1}), Trusting()).status, 200);
  EXPECT_EQ(DumpJson().size(), 1u);
}

TEST_F(LxfbServerTest, StopsCleanlyOnSignalsAndKeepsRecordsAcrossRestarts) {
  const std::string body = BatchBody("g", 1, {1});
  uint32_t expected_stored = 1;  // only the first server sees the record as new
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    RunningServer server(BaseArgs());
    const PostResult result = Post(server.url(), body, Trusting());
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(Ack(result).stored(), expected_stored);
    const ProcessResult stopped = server.Stop(signal_number);
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_EQ(DumpJson().size(), 1u);
    expected_stored = 0;
  }
}

TEST_F(LxfbServerTest, ConcurrentCopiesOfABatchAreStoredOnce) {
  RunningServer server(BaseArgs());
  const std::string body = BatchBody("g", 1, {1, 2, 3, 4, 5});
  constexpr int kClients = 8;
  std::vector<PostResult> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { results[i] = Post(server.url(), body, Trusting()); });
  }
  for (std::thread& client : clients) client.join();
  uint32_t stored = 0;
  uint32_t duplicates = 0;
  for (const PostResult& result : results) {
    ASSERT_EQ(result.status, 200) << "curl " << result.curl_code << ": " << result.body;
    const auto ack = Ack(result);
    stored += ack.stored();
    duplicates += ack.duplicates();
  }
  EXPECT_EQ(stored, 5u);
  EXPECT_EQ(duplicates, 5u * (kClients - 1));
  EXPECT_EQ(DumpJson().size(), 5u);
}

TEST_F(LxfbServerTest, CommandLineExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    const char* in_output;
  } cases[] = {
      {{}, 2, "Usage:"},
      {{"--help"}, 0, "Usage:"},
      {{"serve", "--help"}, 0, "--client-ca"},
      {{"dump", "--help"}, 0, "--json"},
      {{"stats", "--help"}, 0, "distinct GUIDs"},
      {{"frobnicate"}, 2, "unknown subcommand"},
      {{"--db", "x", "--bogus"}, 2, "unknown option --bogus"},
      {{"--db", "x", "--cert", "c"}, 2, "--cert and --key are required"},
      {{"--db", "x", "--cert", "c", "--key", "k", "--fail-for", "1s"}, 2, "need --fail-status"},
      {{"--db", "x", "--cert", "c", "--key", "k", "--fail-status", "99"}, 2, "from 100 to 599"},
      {{"--listen", "nonsense", "--db", "x"}, 2, "HOST:PORT"},
      {{"dump"}, 2, "--db is required"},
      {{"--db", "x.sqlite", "--cert", "/nonexistent/c.pem", "--key", "/nonexistent/k.pem"},
       1,
       "cannot load certificate"},
      {{"dump", "--db", "/nonexistent/records.sqlite"}, 1, "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "x.sqlite") arg = dir_.File("x.sqlite");
    }
    const ProcessResult result = Tool(args);
    const std::string output = result.out + result.err;
    EXPECT_EQ(result.exit_status, c.exit_status) << output;
    EXPECT_NE(output.find(c.in_output), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace lxfb_test
