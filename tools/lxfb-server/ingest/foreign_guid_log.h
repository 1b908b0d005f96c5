#ifndef LXFB_SERVER_FOREIGN_GUID_LOG_H
#define LXFB_SERVER_FOREIGN_GUID_LOG_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace lxfb_server {

// Logs batches refused because their GUID belongs to another client
// certificate: a security event, so at the default level even with --quiet.
// A client that keeps trying must not flood the log: at most kLinesPerSecond
// lines a second, and the next line says how many went unlogged.
class ForeignGuidLog {
public:
    static constexpr int kLinesPerSecond = 20;

    // The one of the process: every connection's refusals count against it.
    static ForeignGuidLog& Shared();

    void Report(const std::string& guid, const std::string& identity, const std::string& owner);

private:
    std::mutex mutex_;  // guards everything below
    std::chrono::steady_clock::time_point second_start_{};
    int lines_this_second_ = 0;
    uint64_t unlogged_ = 0;
};

}  // namespace lxfb_server

#endif
