#include "plugin_observer.h"

#include <unistd.h>

#include <cstdlib>

namespace obrix_host {
namespace {

constexpr int kWarningLevel = 4;
constexpr int kErrorLevel = 3;
constexpr size_t kProblemsKept = 64;

bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
    const size_t length = std::char_traits<char>::length(prefix);
    if (text.compare(0, length, prefix) != 0) return false;
    rest = text.substr(length);
    return true;
}

// Reads the digits at the front and ignores what follows: "12 records" gives 12, and a text
// without leading digits gives 0.
uint64_t LeadingNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

bool FromMonitor(const PluginLogLine& line, const PluginState& state) {
    return state.monitor_tid != 0 && line.tid == state.monitor_tid;
}

bool FromHost(const PluginLogLine& line, const PluginState& state) {
    return line.tid == state.host_tid;
}

void CountHostOutcome(const PluginLogLine& line, PluginState& state) {
    if (FromHost(line, state)) ++state.host_send_outcomes;
}

void RecordDropped(PluginState& state) {
    if (state.queued > 0) --state.queued;
}

// One kind of line: its text's beginning and what it means.
struct LineRule {
    const char* prefix;
    void (*apply)(const PluginLogLine& line, const std::string& rest, PluginState& state);
};

const LineRule kRules[] = {
    {"LxPluginInitialize Enter",
     [](const PluginLogLine&, const std::string&, PluginState& s) { s.run_seen = true; }},
    {"fbeService end to start service",
     [](const PluginLogLine&, const std::string&, PluginState& s) {
         s.engine = PluginState::Engine::kUp;
     }},
    {"fbeErrorMonitorService start monitor thread",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         s.monitor_tid = line.tid;
     }},
    {"restoreRetryQueue restored ", [](const PluginLogLine&, const std::string& rest,
                                       PluginState& s) { s.queued = LeadingNumber(rest); }},
    // Queued for a retry, or held until the engine context exists.
    {"addFeedbackDataToQueue save feedback data, current num ",
     [](const PluginLogLine& line, const std::string& rest, PluginState& s) {
         s.queued = LeadingNumber(rest);
         if (FromHost(line, s)) ++s.host_queued;
         CountHostOutcome(line, s);
     }},
    // Feedback is switched off: the record is not even read.
    {"sendFeedBack feedback disabled",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         if (FromHost(line, s)) ++s.host_disabled;
         CountHostOutcome(line, s);
     }},
    // Too large for the queue: dropped.
    {"addFeedbackDataToQueue record refused", [](const PluginLogLine& line, const std::string&,
                                                 PluginState& s) { CountHostOutcome(line, s); }},
    {"fbeErrorMonitorService current count ",
     [](const PluginLogLine&, const std::string& rest, PluginState& s) {
         s.queued = LeadingNumber(rest);
     }},
    // The engine took the record: one of the host's, or one the monitor
    // popped from the queue.
    {"sendFeedBack send feedback OK",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         if (FromMonitor(line, s)) {
             RecordDropped(s);
             ++s.monitor_handed;
         }
         if (FromHost(line, s)) ++s.host_handed;
         CountHostOutcome(line, s);
     }},
    // Refused before it could be queued: dropped.
    {"sendFeedBack create handle failed",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         if (FromMonitor(line, s)) RecordDropped(s);
         CountHostOutcome(line, s);
     }},
    {"sendFeedBack set LX_FB_HANDLE_PROP_",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         if (line.level > kWarningLevel) return;
         if (FromMonitor(line, s)) RecordDropped(s);
         CountHostOutcome(line, s);
     }},
    // A record the monitor gave up on: a dead letter, or dropped.
    {"addDeadLetter record of ",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         if (!FromMonitor(line, s)) return;
         RecordDropped(s);
         ++s.monitor_dead;
         s.dead_letter_text = line.text;
     }},
    {"saveRetryQueue kept ",
     [](const PluginLogLine& line, const std::string&, PluginState& s) {
         s.kept_in_file = true;
         s.kept_text = line.text;
     }},
};

}  // namespace

std::string ProblemText(const PluginLogLine& line) {
    return std::string(line.level <= kErrorLevel ? "ERROR " : "WARN ") + line.text;
}

void ApplyLogLine(const PluginLogLine& line, PluginState& state) {
    std::string rest;
    for (const LineRule& rule : kRules) {
        if (StartsWith(line.text, rule.prefix, rest)) {
            rule.apply(line, rest, state);
            break;
        }
    }
    // Any error of the worker ends the engine's start-up for good.
    if (line.level <= kErrorLevel && StartsWith(line.text, "fbeService ", rest) &&
        state.engine == PluginState::Engine::kStarting) {
        state.engine = PluginState::Engine::kFailed;
        state.engine_failure = line.text;
    }
    if (line.level <= kWarningLevel) {
        ++state.problem_count;
        state.problems.push_back(line);
        if (state.problems.size() > kProblemsKept) state.problems.pop_front();
    }
}

PluginObserver::PluginObserver(std::string log_path)
    : follower_(std::move(log_path), static_cast<long>(getpid())) {
    state_.host_tid = static_cast<long>(gettid());
}

const PluginState& PluginObserver::Update() {
    std::vector<PluginLogLine> lines;
    follower_.ReadNew(lines);
    for (const PluginLogLine& line : lines) ApplyLogLine(line, state_);
    return state_;
}

bool PluginObserver::WaitUntil(const std::function<bool(const PluginState&)>& done,
                               Clock::time_point deadline) {
    for (;;) {
        if (done(Update())) return true;
        if (Clock::now() >= deadline || !follower_.WaitForWrites(deadline)) return done(Update());
    }
}

std::vector<std::string> PluginObserver::ProblemsAfter(uint64_t count) const {
    std::vector<std::string> texts;
    const uint64_t first_kept = state_.problem_count - state_.problems.size();
    for (size_t i = 0; i < state_.problems.size(); ++i) {
        if (first_kept + i >= count) texts.push_back(ProblemText(state_.problems[i]));
    }
    return texts;
}

}  // namespace obrix_host
