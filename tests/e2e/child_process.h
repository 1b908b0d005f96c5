// A helper program run as a child process: standard input through a pipe,
// standard output and standard error read line by line on their own threads
// (each line stamped with the time it arrived), so a test can wait for a
// line with a deadline instead of sleeping.
#ifndef LXFB_E2E_CHILD_PROCESS_H
#define LXFB_E2E_CHILD_PROCESS_H

#include <sys/types.h>

#include "UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxfb_e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct OutputLine {
    Clock::time_point at;
    std::string text;
};

enum class Stream { kOut, kErr };

class ChildProcess {
public:
    using Env = std::map<std::string, std::string>;  // set (or, with "", unset) in the child

    // Starts argv[0] (a path) with the environment of this process changed
    // by `env`; throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const Env& env = {});
    // Ends a child that still runs: SIGTERM, then SIGKILL after 15 s.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool writeStdin(const std::string& text);
    void closeStdin();

    // Waits until a line of `stream` at index >= `from` satisfies `match`;
    // answers its index, or -1 at the timeout or when the stream ended.
    long waitForLine(Stream stream, size_t from, const std::function<bool(const std::string&)>& match,
                     milliseconds timeout);
    // A copy of the lines read so far.
    std::vector<OutputLine> lines(Stream stream) const;

    void signal(int number);
    // Waits for the child to end; its exit status, 128 + signal when killed,
    // or -1 at the timeout.
    int wait(milliseconds timeout);

private:
    struct Collected {
        std::vector<OutputLine> lines;  // guarded by mu_
        bool ended = false;             // guarded by mu_
    };
    void collect(int fd, Collected* into);

    pid_t pid_ = -1;
    lx::UniqueFd stdin_;
    lx::UniqueFd pidfd_;
    bool reaped_ = false;
    int status_ = -1;

    mutable std::mutex mu_;
    std::condition_variable changed_;  // signalled under mu_ on every line and at end of stream
    Collected out_;
    Collected err_;
    std::thread outReader_;
    std::thread errReader_;
};

// Runs a program to its end (at most `timeout`); its exit status (or -1)
// and, in `output`, what it wrote on standard output.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               milliseconds timeout = milliseconds(60000), const ChildProcess::Env& env = {});

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_CHILD_PROCESS_H
