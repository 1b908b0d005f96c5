// lxtest::ChildProcess: a program run as a child with pipes on its standard
// streams. Standard output and standard error are read on their own threads
// from the start, so a child that writes more than a pipe holds never stalls
// waiting for its test to read; a test waits for output or for the end with
// a deadline instead of sleeping.
//
// Callers differ in how a child should be stopped, how its end is coded and
// what an empty environment value means; ChildOptions makes each explicit.
#ifndef LX_TEST_CHILD_PROCESS_H
#define LX_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include "UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lxtest {

using Clock = std::chrono::steady_clock;

struct ChildOptions {
    using Env = std::map<std::string, std::string>;

    // How the destructor ends a child that still runs.
    enum class Stop {
        kKill,              // SIGKILL at once
        kTerminateThenKill  // SIGTERM, SIGKILL after `grace`
    };
    // How an empty value in `env` is applied.
    enum class EmptyValue {
        kSetEmpty,  // NAME= in the child
        kUnset      // NAME removed from the child's environment
    };
    // How the end of a child killed by a signal is coded as an exit status.
    enum class SignalStatus {
        kMinusOne,       // -1, with the signal in ProcessResult::term_signal
        kOneTwentyEight  // 128 + the signal, as a shell reports it
    };

    Env env;  // changes to this process's environment for the child
    EmptyValue empty_value = EmptyValue::kSetEmpty;
    Stop stop = Stop::kKill;
    std::chrono::milliseconds grace{15000};
    SignalStatus signal_status = SignalStatus::kMinusOne;
};

struct ProcessResult {
    int exit_status = -1;  // -1 when not finished in time; killed: see SignalStatus
    int term_signal = 0;
    std::string out;
    std::string err;
};

struct OutputLine {
    Clock::time_point at;  // when it was read
    std::string text;      // without '\n'
};

enum class Stream { kOut, kErr };

class ChildProcess {
public:
    using Env = ChildOptions::Env;

    // Starts argv[0] (a path); throws std::runtime_error when it cannot.
    ChildProcess(const std::vector<std::string>& argv, const Env& env = {});
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    // Ends a child that still runs as ChildOptions::stop says, then reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // False when the child no longer reads its input.
    bool WriteStdin(const std::string& text);
    void CloseStdin() { stdin_.reset(); }

    // The next line of standard output (without '\n') after the one this
    // returned last, or nullopt at end of output or timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Waits until standard output holds `needle`; false on timeout or end.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
    // Waits until a line of `stream` at index >= `from` satisfies `match`;
    // its index, or -1 at the timeout or when the stream ended. An output's
    // last line counts once the stream ended even without its '\n'.
    long WaitForLine(Stream stream, size_t from,
                     const std::function<bool(const std::string&)>& match,
                     std::chrono::milliseconds timeout);
    // A copy of the lines of `stream` read so far.
    std::vector<OutputLine> OutputLines(Stream stream) const;
    // A copy of all of standard output read so far.
    std::string out() const;

    void Signal(int signal_number);
    // Closes standard input, reads both outputs to their end and reaps the
    // child; when time runs out first the child is left running.
    ProcessResult Wait(std::chrono::milliseconds timeout);
    // Waits for the child to end and for what it wrote before to be read
    // (not for the end of outputs a grandchild may still hold open); its
    // exit status coded as ChildOptions::signal_status says, or -1 at the
    // timeout.
    int WaitExit(std::chrono::milliseconds timeout);

private:
    struct Collected {
        std::string text;               // guarded by mu_
        std::vector<OutputLine> lines;  // guarded by mu_
        bool ended = false;             // guarded by mu_
        bool idle = false;              // guarded by mu_: its reader waits for input
        lx::UniqueFd fd;                // read end; open until the reader is joined
    };
    void Collect(Collected* into);
    bool WaitForEnd(Clock::time_point deadline);  // both streams
    // Once the child is gone: until both readers hold all that is in their
    // pipes. Caller holds mu_.
    bool Drained(const Collected& c) const;
    void WaitDrained(Clock::time_point deadline);
    bool Reap(Clock::time_point deadline);
    int Coded() const;
    void Stop();

    ChildOptions options_;
    pid_t pid_ = -1;
    lx::UniqueFd pidfd_;
    lx::UniqueFd stdin_;
    // Written by the destructor to stop readers whose pipe another process
    // (a grandchild) keeps open after the child ended.
    lx::UniqueFd stop_read_;
    lx::UniqueFd stop_write_;
    bool reaped_ = false;  // the caller's thread only, as are the two below
    int wait_status_ = 0;
    size_t line_start_ = 0;  // ReadLine's place in standard output

    mutable std::mutex mu_;
    std::condition_variable changed_;  // notified under mu_ on every read and at end of stream
    Collected out_;
    Collected err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

// Runs a program to its end, feeding `input` on standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const ChildProcess::Env& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const ChildOptions& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace lxtest

#endif  // LX_TEST_CHILD_PROCESS_H
