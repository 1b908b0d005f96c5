#include "command_runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "engine_delivery.h"
#include "output_sink.h"
#include "result_names.h"

namespace obrix_host {
namespace {

// Inputs may carry a password; leave no copy behind.
void Wipe(std::string& bytes) {
    volatile char* p = bytes.empty() ? nullptr : &bytes[0];
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

using Clock = std::chrono::steady_clock;

// The plug-in's log is written by a thread of its own, a moment after the
// line was logged: how long a line that must come may take to show.
constexpr std::chrono::milliseconds kLogCatchUp(1000);

// What the plug-in logs when a set command could not write its settings.

// How often the engine's delivery status is read while records wait: it is
// rewritten at most every 50 ms.
constexpr std::chrono::milliseconds kDeliveryPoll(25);

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ProgressBar(uint64_t done, uint64_t total) {
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(done * kWidth / total);
    return "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

}  // namespace

bool CommandRunner::Run(const SubcommandDef& def, ParsedCommand& command) {
    // Only a send of several records can be cut short: a single dispatch
    // holds the session, so a finalize waits for it to end, and a sleep cut
    // short has done its job.
    in_command_ = command.kind == ParsedCommand::Kind::kDispatch && def.id == 0x20004;
    bool ok = false;
    switch (command.kind) {
    case ParsedCommand::Kind::kTable:
        ok = RunTable();
        break;
    case ParsedCommand::Kind::kSleep:
        ok = RunSleep(command);
        break;
    case ParsedCommand::Kind::kDispatch:
        if ((def.traits & kNeedsEngine) != 0) WaitForEngineOnce();
        ok = def.id == 0x20004 ? RunRepeated(def, command) : RunOnce(def, command);
        break;
    }
    Wipe(command.input);
    if (!ok) all_zero_ = false;
    in_command_ = false;
    return ok;
}

void CommandRunner::WaitForEngineOnce() {
    if (engine_waited_ || waits_.observer == nullptr || waits_.limit.count() == 0) return;
    engine_waited_ = true;
    PluginObserver& observer = *waits_.observer;
    const Clock::time_point deadline = Clock::now() + waits_.limit;
    if (!observer.WaitUntil([](const PluginState& state) { return state.run_seen; },
                            std::min(deadline, Clock::now() + kLogCatchUp))) {
        std::fprintf(
            stderr,
            "obrix-host: the plug-in's log %s shows nothing of this run (is its level below "
            "6?), so its engine service cannot be waited for\n",
            observer.log_path().c_str());
        return;
    }
    observer.WaitUntil(
        [](const PluginState& state) { return state.engine != PluginState::Engine::kStarting; },
        deadline);
    const PluginState& state = observer.state();
    if (state.engine == PluginState::Engine::kUp) return;
    if (state.engine == PluginState::Engine::kFailed) {
        // The server settings are the one start-up step a user sets.
        const bool server = state.engine_failure.find("setFbeServer") != std::string::npos;
        std::fprintf(stderr,
                     "obrix-host: warning: the plug-in's engine service did not start: %s (plug-in "
                     "log: %s)%s\n",
                     state.engine_failure.c_str(), observer.log_path().c_str(),
                     server ? "; check the server settings (obrix-host set-server HOST PORT CERT) "
                              "and start again"
                            : "");
    } else {
        std::fprintf(stderr,
                     "obrix-host: warning: the plug-in's engine service is not up after %ld ms; "
                     "running the commands all the same (plug-in log: %s)\n",
                     static_cast<long>(waits_.limit.count()), observer.log_path().c_str());
    }
}

std::optional<RetryQueueReport> CommandRunner::WaitForRetryQueue(uint64_t outcomes) {
    if (!waits_.send_waits_for_retry_queue || waits_.observer == nullptr) return std::nullopt;
    PluginObserver& observer = *waits_.observer;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + waits_.limit;
    // First until the log has told what became of every record sent, so the
    // queue's count includes them.
    observer.WaitUntil(
        [outcomes](const PluginState& s) { return s.host_send_outcomes >= outcomes; }, deadline);
    const PluginState& state = observer.state();
    if (!state.run_seen || state.queued == 0) return std::nullopt;
    RetryQueueReport report;
    report.queued = state.queued;
    observer.WaitUntil([](const PluginState& s) { return s.queued == 0; }, deadline);
    report.left = observer.state().queued;
    report.waited_ms = MillisecondsSince(start);
    return report;
}

bool CommandRunner::RunOnce(const SubcommandDef& def, ParsedCommand& command) {
    const uint64_t problems_before =
        waits_.observer != nullptr ? waits_.observer->Update().problem_count : 0;
    const DispatchResult result = session_.Dispatch(def.id, command.input);
    if (!result.dispatched) {
        PrintNotRun(def.name, result.problem);
        return false;
    }
    CommandReport report;
    if (def.explain != nullptr) report.detail = def.explain(result.code, command.input);
    const bool settings_command = (def.traits & (kSavesSettings | kWritesSettings)) != 0;
    // 20001 from a settings command: the plug-in could not write its settings
    // file, and nothing changed. Any other code that is not the plug-in's is
    // the engine refusing settings that were saved.
    const bool not_saved = settings_command && result.code == LXP_FAILED;
    if (not_saved || (settings_command && result.code != 0 && !IsPluginResult(result.code))) {
        if (waits_.observer != nullptr) {
            waits_.observer->WaitUntil(
                [problems_before](const PluginState& s) {
                    return s.problem_count > problems_before;
                },
                Clock::now() + kLogCatchUp);
            report.plugin_lines = waits_.observer->ProblemsAfter(problems_before);
        }
        if (not_saved) {
            report.name = "settings not saved";
            report.detail = "the plug-in could not write its settings file";
        } else if ((def.traits & kSavesSettings) != 0) {
            report.warning =
                "the plug-in saved the new settings, but the engine refused them (" +
                NamedResult(result.code) +
                "); they stay saved, and the plug-in's engine service will not start with them";
        }
    }
    PrintResult(def, result, report);
    return result.code == 0;
}

bool CommandRunner::RunRepeated(const SubcommandDef& def, ParsedCommand& command) {
    const bool show_progress =
        command.count > 1 && isatty(STDOUT_FILENO) && !OutputSink::Instance().json();
    SendReport report;
    std::map<int, uint64_t>& codes = report.codes;
    int& first_failure = report.first_failure;
    uint64_t& sent = report.sent;
    std::string& problem = report.problem;
    const uint64_t step = std::max<uint64_t>(1, command.count / 200);
    // Every send the plug-in took on (not refused by itself) ends in one log
    // line telling what became of the record.
    uint64_t outcomes =
        waits_.observer != nullptr ? waits_.observer->Update().host_send_outcomes : 0;
    // A one-shot send follows its records to the server.
    const bool follow = waits_.send_waits_for_retry_queue;
    SendObservation seen;
    if (follow) {
        if (waits_.observer != nullptr) seen.log_before = waits_.observer->state();
        seen.engine_before = ReadEngineDelivery(EngineDeliveryPath());
    }
    for (; sent < command.count; ++sent) {
        if (stop_.requested()) {
            problem = "interrupted";
            break;
        }
        const DispatchResult result = session_.Dispatch(def.id, command.input);
        if (!result.dispatched) {
            problem = result.problem;
            break;
        }
        ++codes[result.code];
        if (follow) seen.returned_zero.push_back(result.code == 0);
        if (result.code == 0 || !IsPluginResult(result.code)) ++outcomes;
        if (result.code != 0 && first_failure == 0) first_failure = result.code;
        if (show_progress && ((sent + 1) % step == 0 || sent + 1 == command.count)) {
            OutputSink::Instance().Progress(ProgressBar(sent + 1, command.count));
        }
    }
    // Every record was sent: a signal from here on cuts nothing short.
    if (sent == command.count) in_command_ = false;
    if (show_progress) OutputSink::Instance().EndProgress();
    if (def.explain != nullptr) report.detail = def.explain(first_failure, command.input);
    const Clock::time_point deadline = Clock::now() + waits_.limit;
    if (problem.empty()) report.retry_queue = WaitForRetryQueue(outcomes);
    not_yet_delivered_ = false;
    if (!follow || !problem.empty()) {
        PrintSendSummary(def, report);
        return problem.empty() && first_failure == 0;
    }
    report.delivery = WaitForDelivery(seen, report, deadline);
    PrintSendSummary(def, report);
    const RecordFates& fates = report.delivery->fates;
    const bool all_delivered = fates.count(RecordFate::kDelivered) == sent;
    not_yet_delivered_ = !all_delivered && !fates.any_refused();
    return all_delivered;
}

DeliveryReport CommandRunner::WaitForDelivery(SendObservation& seen, const SendReport& send,
                                              Clock::time_point deadline) {
    const Clock::time_point start = Clock::now();
    seen.log_followed = waits_.observer != nullptr && waits_.observer->state().run_seen;
    DeliveryReport report;
    for (;;) {
        if (waits_.observer != nullptr) seen.log_now = waits_.observer->Update();
        seen.engine_now = ReadEngineDelivery(EngineDeliveryPath());
        report.fates = ClassifyRecords(seen);
        // An engine that keeps no status will not start to while we wait.
        const bool never = !seen.engine_now.found && !seen.engine_before.found;
        if (!report.fates.any_not_yet_delivered() || never || Clock::now() >= deadline) break;
        // Records that only wait for their batch to fill are sent by the
        // engine's stop at once; records the server has not taken yet are
        // worth the wait for the engine's next attempts.
        const bool only_batching = seen.engine_now.found && seen.engine_now.last_error.empty() &&
                                   report.fates.count(RecordFate::kInRetryQueue) == 0;
        if (only_batching) break;
        if (stop_.WaitFor(std::min<Clock::duration>(kDeliveryPoll, deadline - Clock::now()))) break;
    }
    if (report.fates.any_not_yet_delivered()) {
        // The session ends with this send: finalize now, so the engine's stop
        // sends what it holds, and report what that achieved. Also when no
        // status was there yet: a freshly started engine writes its first
        // one only once its upload thread has something to tell, and always
        // at its stop.
        session_.Finalize();
        if (waits_.observer != nullptr) seen.log_now = waits_.observer->Update();
        seen.engine_now = ReadEngineDelivery(EngineDeliveryPath());
        report.fates = ClassifyRecords(seen);
    }
    report.waited_ms = MillisecondsSince(start);
    report.last_error = seen.engine_now.last_error;
    report.engine_problem =
        seen.engine_now.found
            ? std::string()
            : "the engine's delivery status cannot be read (" + seen.engine_now.problem + ")";
    report.earlier_pending = seen.engine_now.earlier_pending;
    report.dead_letter_path = DeadLetterPath();
    report.dead_letter_text = seen.log_now.dead_letter_text;
    for (const auto& [code, count] : send.codes) {
        if (code != 0)
            report.refused_results.push_back(NamedResult(code) + " x" + std::to_string(count));
    }
    return report;
}

bool CommandRunner::RunTable() {
    int code = 0;
    const std::vector<CommandEntry> entries = session_.Table(code);
    PrintTable(code, entries);
    return code == 0;
}

bool CommandRunner::RunSleep(const ParsedCommand& command) {
    const auto length = std::chrono::duration<double>(command.sleep_seconds);
    stop_.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    return true;
}

}  // namespace obrix_host
