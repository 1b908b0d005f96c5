#ifndef OBRIX_HOST_PLUGIN_OBSERVER_H
#define OBRIX_HOST_PLUGIN_OBSERVER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "plugin_log.h"

namespace obrix_host {

// What the plug-in's log has told about this run so far.
struct PluginState {
    enum class Engine { kStarting, kUp, kFailed };

    bool run_seen = false;  // the log shows this run's initialize
    Engine engine = Engine::kStarting;
    std::string engine_failure;  // the line that ended the engine's start-up
    long monitor_tid = 0;        // thread of the retry monitor, once it said so
    long host_tid = 0;           // the thread that runs the host's commands
    uint64_t queued = 0;         // records in the retry queue
    // Records of the host's sends whose fate the log has told (sent, queued,
    // held or dropped): one line each, which may reach the file after the
    // send has returned.
    uint64_t host_send_outcomes = 0;
    // The same lines by kind, for what became of the host's records: handed
    // to the engine by the host's thread or later by the monitor, queued by
    // the host's thread (refused, or held until the engine context exists),
    // moved to the dead letters by the monitor (the latest such line kept).
    uint64_t host_handed = 0;
    uint64_t host_disabled = 0;  // not sent: feedback is switched off
    uint64_t host_queued = 0;
    uint64_t monitor_handed = 0;
    uint64_t monitor_dead = 0;
    std::string dead_letter_text;
    bool kept_in_file = false;           // finalize wrote queued records to the retry file
    std::string kept_text;               // that line
    uint64_t problem_count = 0;          // errors and warnings seen, including dropped ones
    std::deque<PluginLogLine> problems;  // the latest errors and warnings, oldest first
};

// Takes one line of this run into `state`. The texts are the plug-in's log
// lines: the worker's start-up, the retry queue's counts and the monitor's
// sends (see the plug-in's ServiceThreads and RetryQueue).
void ApplyLogLine(const PluginLogLine& line, PluginState& state);

// "WARN setFbeServer stat /x.pem failed"
std::string ProblemText(const PluginLogLine& line);

// Follows the plug-in's log for this process and keeps its state up to date.
class PluginObserver {
public:
    using Clock = std::chrono::steady_clock;

    // Made before the plug-in is initialized, on the thread that will run the
    // host's commands.
    explicit PluginObserver(std::string log_path);

    const std::string& log_path() const { return follower_.path(); }
    // Reads what the plug-in wrote since the last look.
    const PluginState& Update();
    const PluginState& state() const { return state_; }
    // Waits, reading the log as it is written, until `done` holds or
    // `deadline` passes (or the log cannot be watched). True when `done` held.
    bool WaitUntil(const std::function<bool(const PluginState&)>& done, Clock::time_point deadline);
    // The errors and warnings after the first `count` ever seen (the latest
    // ones only), as ProblemText.
    std::vector<std::string> ProblemsAfter(uint64_t count) const;

private:
    PluginLogFollower follower_;
    PluginState state_;
};

}  // namespace obrix_host

#endif
