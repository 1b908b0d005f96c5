#ifndef LXFB_TEST_CHILD_PROCESS_H
#define LXFB_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include "TempDir.h"
#include "UniqueFd.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lxfb_test {

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal or not finished in time
  int term_signal = 0;
  std::string out;
  std::string err;
};

// A program run as a child with pipes on its standard streams. Waiting uses a
// pidfd, so every wait is a poll with a deadline rather than a sleep.
class ChildProcess {
 public:
  using Env = std::map<std::string, std::string>;  // added to the environment

  ChildProcess(const std::vector<std::string>& argv, const Env& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void WriteStdin(const std::string& text);
  void CloseStdin() { stdin_.reset(); }

  // The next line of standard output (without '\n'), or nullopt at end of
  // output or timeout. Output read past that line stays buffered.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads until standard output holds `needle`; returns false on timeout.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);

  void Signal(int signal_number);
  // Reads both outputs to their end and reaps the child.
  ProcessResult Wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }

 private:
  bool Pump(std::chrono::milliseconds timeout);  // one poll round; false on timeout

  pid_t pid_ = -1;
  lx::UniqueFd pidfd_;
  lx::UniqueFd stdin_;
  lx::UniqueFd stdout_;
  lx::UniqueFd stderr_;
  std::string out_;
  std::string err_;
  size_t line_start_ = 0;
  bool reaped_ = false;
  ProcessResult result_;
};

// Runs a program to its end, feeding `input` on standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const ChildProcess::Env& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

using lxtest::TempDir;

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The lines of `text` that end in '\n', without it.
std::vector<std::string> Lines(const std::string& text);

}  // namespace lxfb_test

#endif
