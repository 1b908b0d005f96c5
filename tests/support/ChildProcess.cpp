/*
 * Runs a program through posix_spawn with pipes on its three standard streams. One reader thread
 * per output runs Collect, which appends to out_ or err_ under mu_ and notifies changed_; the
 * waiting methods sleep on that condition and recheck the collected text. The end of the process
 * is tracked apart from the end of its outputs: Reap waits on a pidfd and stores the wait status,
 * which Coded turns into an exit status. The destructor ends the child first, then wakes and joins
 * the readers.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace lxtest {
namespace {

struct Pipe {
    lx::UniqueFd read;
    lx::UniqueFd write;
};

// Both ends are close-on-exec, so the child keeps just the copies dup2 puts on descriptors 0 to 2.
// A leaked write end of its own input would keep it from ever seeing end of file.
Pipe MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {lx::UniqueFd(fds[0]), lx::UniqueFd(fds[1])};
}

// Entries split at the first '=', so A=b=c gives name A and value b=c. The options are applied
// last and win over inherited values; an empty X becomes "X=" or disappears, depending on
// empty_value.
std::vector<std::string> Environment(const ChildOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr)
            merged[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto& [name, value] : options.env) {
        if (value.empty() && options.empty_value == ChildOptions::EmptyValue::kUnset)
            merged.erase(name);
        else merged[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers borrow from `strings`, which must outlive them unchanged; the closing null is the
// end marker posix_spawn needs.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the file actions of one posix_spawn call.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// A deadline in the past gives 0, so poll looks once without blocking; a negative value would make
// it wait forever. The cap of 1 << 30 ms, about 12 days, keeps the result within int.
int MillisUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env)
    : ChildProcess(argv, ChildOptions{env}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : options_(options) {
    if (argv.empty()) throw std::runtime_error("no program");
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    Pipe stop = MakePipe();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    const std::vector<char*> args = Pointers(argv);
    const std::vector<std::string> environment = Environment(options_);
    const std::vector<char*> envp = Pointers(environment);
    const int rc =
        posix_spawn(&pid_, argv[0].c_str(), actions.get(), nullptr, args.data(), envp.data());
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The pidfd turns readable when the child exits, which lets Reap wait with a deadline that
    // waitpid lacks.
    pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd_) {
        // The destructor does not run when a constructor throws, so the child is killed and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("pidfd_open failed");
    }
    // A child that ignores its input or ends early must not kill the test
    // writing to it.
    ::signal(SIGPIPE, SIG_IGN);

    stdin_ = std::move(in.write);
    stop_read_ = std::move(stop.read);
    stop_write_ = std::move(stop.write);
    out_.fd = std::move(out.read);
    err_.fd = std::move(err.read);
    // The readers start last because Collect uses the descriptors without a lock. The child's pipe
    // ends close when the constructor returns; an output write end left open here would hide the
    // end of output.
    out_reader_ = std::thread(&ChildProcess::Collect, this, &out_);
    err_reader_ = std::thread(&ChildProcess::Collect, this, &err_);
}

ChildProcess::~ChildProcess() {
    Stop();
    // Nothing reads the outputs any more; readers still blocked on a pipe a
    // grandchild holds open are told to go.
    const char byte = 0;
    (void)!write(stop_write_.get(), &byte, 1);
    // One byte wakes both readers since neither takes it out of the pipe. They must be joined
    // before the members they use are destroyed.
    out_reader_.join();
    err_reader_.join();
}

// After reaping, the pid may belong to another process, hence the early return. The gentle path
// closes the input, skips SIGTERM if the child has already ended, and falls through to SIGKILL
// once the grace has passed.
void ChildProcess::Stop() {
    if (reaped_) return;
    if (options_.stop == ChildOptions::Stop::kTerminateThenKill) {
        CloseStdin();
        if (Reap(Clock::now())) return;
        kill(pid_, SIGTERM);
        if (Reap(Clock::now() + options_.grace)) return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
    reaped_ = true;
}

// `text` gets the raw bytes, while `pending` holds a line still unfinished. Reads of "one\ntw" and
// "o\n" give the lines "one" and "two", each stamped with the time of the read that completed it.
void ChildProcess::Collect(Collected* into) {
    const int fd = into->fd.get();  // fixed before this thread started
    std::string pending;
    char buffer[65536];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            into->idle = true;
            changed_.notify_all();
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        {
            // Cleared before the read: afterwards the pipe could look empty while the bytes are
            // only in `buffer`, and Drained would answer too early.
            std::lock_guard<std::mutex> lock(mu_);
            into->idle = false;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mu_);
        into->text.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
             start = newline + 1)
            into->lines.push_back({now, pending.substr(start, newline - start)});
        pending.erase(0, start);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    // The unfinished last line and `ended` are published under one lock, so a waiter that sees the
    // end also sees that line.
    if (!pending.empty()) into->lines.push_back({Clock::now(), pending});
    into->ended = true;
    changed_.notify_all();
}

// Loops over partial writes. With the input closed, it returns false unless `text` is empty.
bool ChildProcess::WriteStdin(const std::string& text) {
    size_t done = 0;
    while (stdin_ && done < text.size()) {
        const ssize_t n = write(stdin_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

// Searches the raw text, so a tail without '\n' is never returned. For "one\ntwo\n", line_start_
// goes from 0 to 4 to 8. The search is repeated at the timeout because a line may arrive just
// then.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        const size_t newline = out_.text.find('\n', line_start_);
        if (newline != std::string::npos) {
            std::string line = out_.text.substr(line_start_, newline - line_start_);
            line_start_ = newline + 1;
            return line;
        }
        if (out_.ended) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            out_.text.find('\n', line_start_) == std::string::npos)
            return std::nullopt;
    }
}

bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        // The wait also finishes at end of output, so the needle is looked for once more to tell
        // the two apart.
        return out_.ended || out_.text.find(needle) != std::string::npos;
    }) && out_.text.find(needle) != std::string::npos;
}

// `next` survives each wait, so no line is matched twice. `match` runs with mu_ held and must not
// call methods of this object that lock it.
long ChildProcess::WaitForLine(Stream stream, size_t from,
                               const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const Collected& c = stream == Stream::kOut ? out_ : err_;
    std::unique_lock<std::mutex> lock(mu_);
    size_t next = from;
    for (;;) {
        for (; next < c.lines.size(); ++next)
            if (match(c.lines[next].text)) return static_cast<long>(next);
        if (c.ended) return -1;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            next == c.lines.size())
            return -1;
    }
}

std::vector<OutputLine> ChildProcess::OutputLines(Stream stream) const {
    std::lock_guard<std::mutex> lock(mu_);
    return stream == Stream::kOut ? out_.lines : err_.lines;
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> lock(mu_);
    return out_.text;
}

void ChildProcess::Signal(int signal_number) {
    if (signal_number != 0 && !reaped_) kill(pid_, signal_number);
}

bool ChildProcess::WaitForEnd(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_until(lock, deadline, [&] { return out_.ended && err_.ended; });
}

bool ChildProcess::Drained(const Collected& c) const {
    if (c.ended) return true;
    // A reader marked idle has appended all it read; with the child gone
    // nothing it wrote can arrive after an empty pipe was seen.
    int queued = 0;
    // Bytes may arrive before the reader wakes and clears `idle`; the count of queued bytes
    // catches that moment.
    return c.idle && ioctl(c.fd.get(), FIONREAD, &queued) == 0 && queued == 0;
}

void ChildProcess::WaitDrained(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_until(lock, deadline, [&] { return Drained(out_) && Drained(err_); });
}

// Once it has succeeded, later calls return true at once and wait_status_ stays, so Wait after
// WaitExit reports the same status.
bool ChildProcess::Reap(Clock::time_point deadline) {
    if (reaped_) return true;
    pollfd exited = {pidfd_.get(), POLLIN, 0};
    for (;;) {
        const int ready = poll(&exited, 1, MillisUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    if (waitpid(pid_, &wait_status_, 0) != pid_) return false;
    reaped_ = true;
    return true;
}

// Meaningful only after reaping. A child killed by SIGTERM (15) gives 143 or -1, depending on
// signal_status.
int ChildProcess::Coded() const {
    if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
    if (options_.signal_status == ChildOptions::SignalStatus::kOneTwentyEight)
        return 128 + WTERMSIG(wait_status_);
    return -1;
}

// Closing the input first lets a child that reads to end of file finish. If the outputs stay open
// until the deadline, Reap still polls once, so an ended child gets its status; otherwise
// exit_status stays -1 beside the text so far.
ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
    CloseStdin();
    const Clock::time_point deadline = Clock::now() + timeout;
    WaitForEnd(deadline);
    ProcessResult result;
    if (Reap(deadline)) {
        WaitDrained(deadline);
        result.exit_status = Coded();
        if (WIFSIGNALED(wait_status_)) result.term_signal = WTERMSIG(wait_status_);
    }
    std::lock_guard<std::mutex> lock(mu_);
    result.out = out_.text;
    result.err = err_.text;
    return result;
}

// Leaves the input open, unlike Wait. Under kMinusOne, -1 can also mean death by a signal.
int ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!Reap(deadline)) return -1;
    WaitDrained(deadline);
    return Coded();
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const ChildProcess::Env& env, std::chrono::milliseconds timeout) {
    return RunProcess(argv, input, ChildOptions{env}, timeout);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const ChildOptions& options, std::chrono::milliseconds timeout) {
    ChildProcess child(argv, options);
    // The readers empty both outputs during this write, so a child that echoes a large input does
    // not block. The result is ignored because a child may rightly end without reading everything.
    child.WriteStdin(input);
    return child.Wait(timeout);
}

}  // namespace lxtest
