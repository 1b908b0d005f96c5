// lxfb-server run by a test: HTTPS on 127.0.0.1, its database in the test's
// folder, client certificates of the test CA required. It can be stopped and
// started again on the same port and database, and asked what it stored.
#ifndef LXFB_E2E_FEEDBACK_SERVER_H
#define LXFB_E2E_FEEDBACK_SERVER_H

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_process.h"
#include "product_root.h"

namespace lxfb_e2e {

struct ServerFailure {
    int status = 0;                        // 0: answer normally
    std::string forDuration;               // "--fail-for" value; "" for ever
    int retryAfter = -1;                   // "--retry-after" seconds; -1 none
    std::vector<std::string> moreOptions;  // further "serve" options, e.g. timeouts
};

class FeedbackServer {
public:
    explicit FeedbackServer(const ProductRoot& root,
                            const ServerFailure& failure = ServerFailure());
    ~FeedbackServer();

    int port() const { return port_; }
    // The running server's process id, -1 while it is stopped.
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    std::string database() const { return database_; }
    void stop();
    // Starts again on the same port and database.
    void start(const ServerFailure& failure = ServerFailure());

    // Rows of `dump --json`, in arrival order.
    std::vector<nlohmann::json> rows() const;
    size_t storedRecords() const;
    bool waitForRecords(size_t count, milliseconds timeout) const;
    // Request log lines (one per request), stamped when they arrived; the
    // lines of earlier runs of this server come first.
    std::vector<OutputLine> requests() const;

private:
    void launch(int port, const ServerFailure& failure);

    const ProductRoot& root_;
    std::string database_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::vector<OutputLine> earlierRequests_;
};

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_FEEDBACK_SERVER_H
