/*
 * Starts a program with pipes on its three standard streams and collects what it prints until it
 * ends or a deadline passes. All reading goes through Pump, which polls both output pipes together
 * and appends to out_ and err_, so a child that fills one pipe while the caller waits on the other
 * does not block. ReadLine, WaitForOutput and Wait loop around Pump with a fixed deadline and look
 * at the same out_ buffer. Wait closes standard input, drains both outputs and then reaps the
 * child, after which reaped_ keeps the pid from being used again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lxfb_test {
namespace {

using Clock = std::chrono::steady_clock;

void Pipe(lx::UniqueFd& read_end, lx::UniqueFd& write_end) {
  int fds[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write end
  // of its own input, it would never see end of file there.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_end = lx::UniqueFd(fds[0]);
  write_end = lx::UniqueFd(fds[1]);
}

std::vector<std::string> Environment(const ChildProcess::Env& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that `extra` also sets is left out, so each name in `extra` occurs
    // once: with PATH=/x in `extra`, the inherited PATH entry is dropped and PATH=/x is appended
    // below.
    if (extra.count(name) == 0) entries.push_back(entry);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers refer into `strings`, which must stay alive and unchanged until the spawn. The
  // closing null pointer ends the list, as argv and envp require.
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what is readable on `fd` to `into`; resets `fd` at end of file.
void Drain(lx::UniqueFd& fd, std::string& into) {
  char buffer[65536];
  // One read per call; whatever exceeds the buffer stays in the pipe and makes the next poll
  // report the descriptor again.
  const ssize_t n = read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env) {
  lx::UniqueFd child_in, child_out, child_err;
  Pipe(child_in, stdin_);
  Pipe(stdout_, child_out);
  Pipe(stderr_, child_err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so exactly descriptors 0, 1 and 2 survive
  // into the program. The parent's copies of the child's ends close when the constructor returns;
  // otherwise stdout_ and stderr_ would never reach end of file.
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, child_err.get(), 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = Environment(env);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(environment);
  const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                             env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  pidfd_ = lx::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd_.get() < 0) throw std::runtime_error("pidfd_open failed");
  // A child that ignores its input must not stall a test writing to it.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    // A child that was not reaped still owns its pid, even as a zombie, so the signal cannot hit
    // an unrelated process. The waitpid then removes the zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::WriteStdin(const std::string& text) {
  size_t done = 0;
  while (done < text.size() && stdin_.get() >= 0) {
    const ssize_t n = write(stdin_.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A child that has closed its input gives EPIPE here, because SIGPIPE is ignored; the rest of
    // the text is dropped without an error.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

bool ChildProcess::Pump(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors, so a stream that Drain has reset no longer takes part.
  pollfd fds[2] = {{stdout_.get(), POLLIN, 0}, {stderr_.get(), POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  // Any event counts, not just POLLIN: a hang-up without data must also reach Drain, whose read of
  // 0 bytes closes the stream.
  if (fds[0].revents != 0) Drain(stdout_, out_);
  if (fds[1].revents != 0) Drain(stderr_, err_);
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // With out_ = "ab\ncd" and line_start_ = 0 the newline is at 2, "ab" is returned and
    // line_start_ becomes 3. The unfinished "cd" stays until its newline arrives. Buffered lines
    // are returned even when the timeout is zero.
    const size_t newline = out_.find('\n', line_start_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(line_start_, newline - line_start_);
      line_start_ = newline + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stdout_.get() < 0 || !Pump(left)) return std::nullopt;
  }
}

bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Searches everything printed since the start, including lines ReadLine has already returned,
  // and leaves line_start_ alone.
  while (out_.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stdout_.get() < 0 || !Pump(left)) return false;
  }
  return true;
}

void ChildProcess::Signal(int signal_number) {
  if (!reaped_) kill(pid_, signal_number);
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return result_;
  // A child that reads its input to the end can only finish once this end is closed.
  stdin_.reset();
  const auto deadline = Clock::now() + timeout;
  while (stdout_.get() >= 0 || stderr_.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !Pump(left)) break;
  }
  // The outputs can end before the process does, so the exit gets what remains of the same
  // deadline. After a timeout above this is clamped to 0 and only asks whether the child has
  // already exited.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd exited = {pidfd_.get(), POLLIN, 0};
  if (poll(&exited, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
    result_.out = out_;
    result_.err = err_;
    return result_;  // still running; the destructor kills it
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // From here the pid may be reused by the system; Signal and the destructor check this flag
  // before using it, and a further Wait returns the stored result.
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
  result_.out = out_;
  result_.err = err_;
  return result_;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const ChildProcess::Env& env, std::chrono::milliseconds timeout) {
  ChildProcess child(argv, env);
  child.WriteStdin(input);
  // If the time runs out, the result has exit_status -1 and the child is killed as `child` goes
  // out of scope.
  return child.Wait(timeout);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // A file that cannot be opened gives an empty string, just like an empty file.
  return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives "a" and "": empty lines count, the unterminated "b" does not.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

}  // namespace lxfb_test
