#ifndef OBRIX_HOST_COMMAND_RUNNER_H
#define OBRIX_HOST_COMMAND_RUNNER_H

#include <atomic>
#include <chrono>

#include "command_def.h"
#include "plugin_observer.h"
#include "plugin_session.h"
#include "record_fates.h"
#include "result_format.h"
#include "stop_signal.h"

namespace obrix_host {

// How the session waits on the plug-in's threads.
struct SessionWaits {
    PluginObserver* observer = nullptr;       // null: nothing can be waited for
    std::chrono::milliseconds limit{10000};   // --wait; 0 waits for nothing
    bool send_waits_for_retry_queue = false;  // a one-shot send
};

// Runs parsed subcommands against the one initialized plug-in and prints
// their results. Remembers whether every command returned 0.
class CommandRunner {
public:
    CommandRunner(PluginSession& session, StopSignal& stop, const SessionWaits& waits)
        : session_(session), stop_(stop), waits_(waits) {}

    // Returns true when the command (every repetition of it) returned 0.
    bool Run(const SubcommandDef& def, ParsedCommand& command);
    void MarkFailed() { all_zero_ = false; }
    bool all_zero() const { return all_zero_; }
    // The last command failed only because some records were accepted and not
    // yet delivered (nothing refused, nothing dead-lettered).
    bool not_yet_delivered() const { return not_yet_delivered_; }
    // A plug-in command is running: a stop now cuts it short.
    bool in_command() const { return in_command_; }

private:
    bool RunOnce(const SubcommandDef& def, ParsedCommand& command);
    bool RunRepeated(const SubcommandDef& def, ParsedCommand& command);
    bool RunTable();
    bool RunSleep(const ParsedCommand& command);
    // Before the first command that needs it: waits for the engine service.
    void WaitForEngineOnce();
    // After a one-shot send: until the log has told `outcomes` fates of sent
    // records, then until the retry queue is empty.
    std::optional<RetryQueueReport> WaitForRetryQueue(uint64_t outcomes);
    // After a one-shot send: until the engine's delivery status shows every
    // record delivered, or the wait ends; then what became of each.
    DeliveryReport WaitForDelivery(SendObservation& seen, const SendReport& send,
                                   std::chrono::steady_clock::time_point deadline);

    PluginSession& session_;
    StopSignal& stop_;
    SessionWaits waits_;
    bool engine_waited_ = false;
    bool not_yet_delivered_ = false;
    std::atomic<bool> all_zero_{true};
    std::atomic<bool> in_command_{
        false};  // read by the signal watcher  // read by the signal watcher for the exit status
};

}  // namespace obrix_host

#endif
