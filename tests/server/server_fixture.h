#ifndef LXFB_TEST_SERVER_FIXTURE_H
#define LXFB_TEST_SERVER_FIXTURE_H

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_test_helpers.h"
#include "lxfb_upload.pb.h"
#include "test_pki.h"
#include "test_records.h"
#include "tls_test_client.h"
#include "upload_client.h"

namespace lxfb_test {

extern const std::string kServer;  // the lxfb-server program under test

// The gzip body of a batch of FullRecord()s.
std::string BatchBody(const std::string& guid, uint64_t batch_id,
                      const std::vector<uint64_t>& sequences);

// lxfb-server running as a child on a free loopback port.
class RunningServer {
public:
    explicit RunningServer(const std::vector<std::string>& args);

    const std::string& url() const { return url_; }
    // http://127.0.0.1:PORT of --metrics-listen, "" without it.
    const std::string& metrics_url() const { return metrics_url_; }
    // The value of the sample `series` (name and labels as /metrics prints
    // them), or -1 when /metrics does not list it.
    double Metric(const std::string& series) const;
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    std::chrono::steady_clock::time_point started() const { return started_; }
    // The next line the server prints on standard output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
        return process_.ReadLine(timeout);
    }

    ProcessResult Stop(int signal_number = SIGTERM);

private:
    ChildProcess process_;
    std::chrono::steady_clock::time_point started_;
    std::string url_;
    std::string metrics_url_;
    int port_ = 0;
};

class LxfbServerTest : public ::testing::Test {
protected:
    // The database and the server's certificate.
    std::vector<std::string> ServerFiles() const {
        return {"--db", db_, "--cert", server_.cert, "--key", server_.key};
    }
    // ServerFiles(), serving clients without certificates.
    std::vector<std::string> BaseArgs() const {
        std::vector<std::string> args = ServerFiles();
        args.push_back("--allow-anonymous-clients");
        return args;
    }
    // ServerFiles() with client certificates of ca_ required.
    std::vector<std::string> MutualTlsArgs() const;

    PostOptions Trusting() const {
        PostOptions options;
        options.ca_path = ca_.cert_path();
        return options;
    }
    // A client of ca_ with the subject CN=host-7.
    TlsClientConfig AuthenticatedClient(const std::string& source = "127.0.0.1");

    static lxfb::upload::BatchAck Ack(const PostResult& result);
    ProcessResult Tool(const std::vector<std::string>& args) const;
    std::vector<nlohmann::json> DumpJson() const;

    TempDir dir_;
    std::string db_ = dir_.file("records.sqlite");
    TestCa ca_{dir_.path(), "good"};
    CertFiles server_ = ca_.IssueServer("server");

private:
    CertFiles client_;
};

}  // namespace lxfb_test

#endif
