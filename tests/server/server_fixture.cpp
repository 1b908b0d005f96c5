/*
 * Runs lxfb-server as a child process and gives tests the means to talk to it and look at its
 * results. Starting a RunningServer blocks until the child has printed its listening line, from
 * which the URL and port are taken, so a test can post at once. The stored rows are read by a
 * separate run of the same program on the database file, not through the running server.
 */
#include "server_fixture.h"

#include <algorithm>

namespace lxfb_test {

using namespace std::chrono_literals;

const std::string kServer = LXFB_SERVER_PATH;

std::string BatchBody(const std::string& guid, uint64_t batch_id,
                      const std::vector<uint64_t>& sequences) {
    lxfb::upload::Batch batch;
    batch.set_guid(guid);
    batch.set_batch_id(batch_id);
    for (uint64_t sequence : sequences) *batch.add_records() = FullRecord(sequence);
    return Gzip(batch.SerializeAsString());
}

namespace {

// Port 0 has the system choose a free port, so tests can run side by side; the real one is read
// back from the listening line.
std::vector<std::string> ServeCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command = {kServer, "--listen", "127.0.0.1:0"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace

RunningServer::RunningServer(const std::vector<std::string>& args)
    : process_(ServeCommand(args)), started_(std::chrono::steady_clock::now()) {
    const auto line = process_.ReadLine(30s);
    const std::string prefix = "lxfb-server listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
        // The failure does not throw: the constructor returns with port_ 0 and an empty url_, and
        // the test runs on.
        ADD_FAILURE() << "no listening line; stderr: " << process_.Wait(5s).err;
        return;
    }
    port_ = std::stoi(line->substr(prefix.size()));
    url_ = "https://127.0.0.1:" + std::to_string(port_) + "/lxfb/v1/batches";
    // The metrics line comes second and only with this option; waiting for it otherwise would use
    // up the whole timeout.
    if (std::find(args.begin(), args.end(), "--metrics-listen") == args.end()) return;
    const auto metrics = process_.ReadLine(30s);
    const std::string metrics_prefix = "lxfb-server metrics on ";
    if (!metrics || metrics->rfind(metrics_prefix, 0) != 0) {
        ADD_FAILURE() << "no metrics line";
        return;
    }
    metrics_url_ = "http://" + metrics->substr(metrics_prefix.size());
}

double RunningServer::Metric(const std::string& series) const {
    const GetResult metrics = Get(metrics_url_ + "/metrics");
    for (const std::string& line : Lines(metrics.body)) {
        // The space after the name keeps a series from matching a longer one that starts the same
        // way, and the length check keeps the index in range.
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ') {
            return std::stod(line.substr(series.size() + 1));
        }
    }
    return -1;
}

ProcessResult RunningServer::Stop(int signal_number) {
    process_.Signal(signal_number);
    return process_.Wait(30s);
}

std::vector<std::string> LxfbServerTest::MutualTlsArgs() const {
    std::vector<std::string> args = ServerFiles();
    args.insert(args.end(), {"--client-ca", ca_.cert_path()});
    return args;
}

TlsClientConfig LxfbServerTest::AuthenticatedClient(const std::string& source) {
    // Issued once per test, so repeated calls present the same certificate.
    if (client_.cert.empty()) client_ = ca_.IssueClient("client", "host-7");
    TlsClientConfig config;
    config.ca_path = ca_.cert_path();
    config.cert_path = client_.cert;
    config.key_path = client_.key;
    config.source = source;
    return config;
}

lxfb::upload::BatchAck LxfbServerTest::Ack(const PostResult& result) {
    lxfb::upload::BatchAck ack;
    // A body that does not parse fails the test but still returns the ack, so the caller's own
    // checks run too.
    EXPECT_TRUE(ack.ParseFromString(result.body)) << result.body;
    return ack;
}

ProcessResult LxfbServerTest::Tool(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {kServer};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command);
}

std::vector<nlohmann::json> LxfbServerTest::DumpJson() const {
    const ProcessResult dump = Tool({"dump", "--json", "--db", db_});
    EXPECT_EQ(dump.exit_status, 0) << dump.err;
    std::vector<nlohmann::json> records;
    // One JSON object per line; a line that is not JSON throws.
    for (const std::string& line : Lines(dump.out)) records.push_back(nlohmann::json::parse(line));
    return records;
}

}  // namespace lxfb_test
