// An HTTPS feedback server on 127.0.0.1 for the engine tests: it answers
// from a script, records every attempt, and keeps the records of accepted
// batches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lxfb_upload.pb.h"

namespace httplib {
class SSLServer;
}

namespace lxfb_test {

using SteadyTime = std::chrono::steady_clock::time_point;

struct ScriptedAnswer {
    int status = 200;
    int retryAfterSeconds = -1;  // -1: no header
    bool hang = false;           // hold the request until release() or 20 s
};

struct Attempt {
    SteadyTime at;
    int status = 0;
    std::string path;
    std::string contentEncoding;
    std::string guidHeader;
    int remotePort = 0;  // the client's side of the connection
    uint64_t batchId = 0;
    std::vector<uint64_t> sequences;
};

class FakeFeedbackServer {
public:
    // With `clientCa` the server demands a client certificate issued by it;
    // with `requestsPerConnection` it closes each connection after that many.
    // With `tls12Ciphers` it speaks TLS 1.2 alone, offering only those suites.
    FakeFeedbackServer(const std::string& cert, const std::string& key,
                       const std::string& clientCa = "", size_t requestsPerConnection = 0,
                       const std::string& tls12Ciphers = "");
    ~FakeFeedbackServer();

    int port() const { return port_; }
    void script(std::vector<ScriptedAnswer> answers);
    void release();

    // Waits until `count` records are stored (or attempts made); false on timeout.
    bool waitForRecords(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitForAttempts(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Requests that reached the handler, answered or not.
    bool waitForArrivals(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::vector<lxfb::upload::Record> records() const;
    std::vector<lxfb::upload::Batch> batches() const;
    std::vector<Attempt> attempts() const;
    bool sawBadBody() const;

private:
    void handle(const std::string& path, const std::string& body, const std::string& encoding,
                const std::string& guid, int remotePort, int* status, std::string* answer,
                int* retryAfter);

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ScriptedAnswer> script_;          // guarded by mu_
    bool released_ = false;                      // guarded by mu_
    std::vector<Attempt> attempts_;              // guarded by mu_
    std::vector<lxfb::upload::Batch> batches_;   // guarded by mu_, accepted only
    std::vector<lxfb::upload::Record> records_;  // guarded by mu_
    bool badBody_ = false;                       // guarded by mu_
    size_t arrivals_ = 0;                        // guarded by mu_
};

std::string gunzipIfCompressed(const std::string& bytes);
// A request body holds one or more Batch messages back to back; each one
// begins with its guid field. False when the body is not such a sequence.
bool splitBatches(const std::string& body, std::vector<lxfb::upload::Batch>* out);

}  // namespace lxfb_test
