#include "feedback_server.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e_paths.h"

namespace lxfb_e2e {

FeedbackServer::FeedbackServer(const ProductRoot& root, const ServerFailure& failure)
    : root_(root), database_(root.dir() + "/feedback.db") {
    launch(0, failure);
}

FeedbackServer::~FeedbackServer() { stop(); }

void FeedbackServer::launch(int port, const ServerFailure& failure) {
    std::vector<std::string> argv = {kServerProgram, "serve",
                                     "--db",         database_,
                                     "--cert",       root_.pki("server.pem"),
                                     "--key",        root_.pki("server-key.pem"),
                                     "--client-ca",  root_.pki("ca.pem"),
                                     "--listen",     "127.0.0.1:" + std::to_string(port)};
    if (failure.status != 0) {
        argv.insert(argv.end(), {"--fail-status", std::to_string(failure.status)});
        if (!failure.forDuration.empty())
            argv.insert(argv.end(), {"--fail-for", failure.forDuration});
        if (failure.retryAfter >= 0)
            argv.insert(argv.end(), {"--retry-after", std::to_string(failure.retryAfter)});
    }
    argv.insert(argv.end(), failure.moreOptions.begin(), failure.moreOptions.end());
    process_ = std::make_unique<ChildProcess>(argv, e2eChild());
    const std::string prefix = "lxfb-server listening on 127.0.0.1:";
    long at = process_->WaitForLine(
        Stream::kOut, 0, [&](const std::string& line) { return line.rfind(prefix, 0) == 0; },
        milliseconds(30000));
    if (at < 0) throw std::runtime_error("lxfb-server did not start");
    port_ = std::stoi(
        process_->OutputLines(Stream::kOut)[static_cast<size_t>(at)].text.substr(prefix.size()));
}

void FeedbackServer::stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->WaitExit(milliseconds(30000));
    const std::vector<OutputLine> lines = process_->OutputLines(Stream::kErr);
    earlierRequests_.insert(earlierRequests_.end(), lines.begin(), lines.end());
    process_.reset();
}

void FeedbackServer::start(const ServerFailure& failure) {
    stop();
    launch(port_, failure);
}

std::vector<nlohmann::json> FeedbackServer::rows() const {
    const ProcessResult dump =
        RunProcess({kServerProgram, "dump", "--json", "--db", database_}, "", e2eChild());
    if (dump.exit_status != 0) return {};
    std::vector<nlohmann::json> rows;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

size_t FeedbackServer::storedRecords() const {
    const ProcessResult stats =
        RunProcess({kServerProgram, "stats", "--json", "--db", database_}, "", e2eChild());
    if (stats.exit_status != 0) return 0;
    return nlohmann::json::parse(stats.out).value("records", size_t{0});
}

bool FeedbackServer::waitForRecords(size_t count, milliseconds timeout) const {
    // The database is another process's: ask it again until the deadline.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (storedRecords() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(200));
    }
}

std::vector<OutputLine> FeedbackServer::requests() const {
    std::vector<OutputLine> all = earlierRequests_;
    if (process_) {
        const std::vector<OutputLine> lines = process_->OutputLines(Stream::kErr);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

}  // namespace lxfb_e2e
