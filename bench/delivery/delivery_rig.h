// A product root, lxfb-server and the plug-in initialized in this process,
// as the delivery benchmarks need them: records go in through the plug-in's
// send command (0x20004), the plug-in loads the signed engine, and the engine
// uploads to the server over loopback mutual TLS with the batching options
// the plug-in sets.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback_server.h"
#include "product_root.h"

namespace lxfb_bench {

struct RigOptions {
    int debugLevel = 6;
    // Lines of the engine's settings file in the engine directory; none when empty.
    std::string engineSettings;
};

struct RecordShape {
    size_t blobBytes = 1024;
    bool attachFile = false;
};

class DeliveryRig {
public:
    explicit DeliveryRig(const RigOptions& options = RigOptions());
    ~DeliveryRig();
    DeliveryRig(const DeliveryRig&) = delete;
    DeliveryRig& operator=(const DeliveryRig&) = delete;

    // The serialized FbFeedBack of one record of that shape.
    std::string record(const RecordShape& shape) const;
    // The send command's result for one serialized record.
    int send(const std::string& serialized) const;

    lxfb_e2e::FeedbackServer& server() { return server_; }
    const lxfb_e2e::ProductRoot& root() const { return root_; }
    // Waits until the server holds `count` records; false at the timeout.
    bool waitForStored(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the server's request log tells of `count` records stored
    // (its "stored=" fields summed) and returns when that line arrived, or
    // nullopt at the timeout. The database itself is asked only every 200 ms,
    // too coarse a clock for a run of about a second.
    std::optional<std::chrono::steady_clock::time_point> waitForStoredAnswer(
        size_t count, std::chrono::milliseconds timeout);
    // Requests the server answered with something stored, so far.
    size_t storingRequests() const { return storingRequests_; }

    static int notifications(int code);

private:
    lxfb_e2e::ProductRoot root_;
    lxfb_e2e::FeedbackServer server_{root_};
    std::string attachment_;
    size_t storingRequests_ = 0;
};

// CPU seconds (user + system) this process has used.
double processCpuSeconds();
// CPU seconds of another process, from /proc; 0 when it cannot be read.
double childCpuSeconds(pid_t pid);
// Resident set size of this process, in bytes.
size_t residentBytes();

}  // namespace lxfb_bench
