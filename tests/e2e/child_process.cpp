/*
 * Runs a program with pipes on its three standard streams, so that a test can feed it, wait for
 * output and collect its exit status. Two reader threads cut stdout and stderr into timestamped
 * lines, store them under mu_ and signal changed_, on which waitForLine sleeps. The exit is
 * watched separately through a pidfd, and the first successful wait reaps the child and keeps its
 * status for later calls. Exit and end of output are separate events, so runProgram waits for both
 * before it copies the lines.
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
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace lxfb_e2e {

namespace {

struct Pipe {
    lx::UniqueFd read;
    lx::UniqueFd write;
};

Pipe makePipe()
{
    int fds[2];
    // Close-on-exec keeps the original ends out of the child, which gets only the dup2 copies. An
    // inherited write end of its own stdin would keep it from ever seeing end of input.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    Pipe p;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return p;
}

// Applies the changes over the parent's environment. An empty value removes the variable, so a
// child cannot be given an empty one this way.
std::vector<std::string> childEnvironment(const ChildProcess::Env& changes)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) merged[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto& change : changes) {
        if (change.second.empty())
            merged.erase(change.first);
        else
            merged[change.first] = change.second;
    }
    std::vector<std::string> out;
    for (const auto& entry : merged) out.push_back(entry.first + "=" + entry.second);
    return out;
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

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env)
{
    if (argv.empty()) throw std::runtime_error("no program");
    Pipe in = makePipe();
    Pipe out = makePipe();
    Pipe err = makePipe();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Must stay a named local: envp points into these strings until posix_spawn returns.
    const std::vector<std::string> environment = childEnvironment(env);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Returns the error number instead of setting errno. argv[0] is used as a path, without a PATH
    // search.
    int rc = posix_spawn(&pid_, argv[0].c_str(), actions.get(), nullptr, args.data(), envp.data());
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    stdin_ = std::move(in.write);
    // A host that ends early must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    // Each thread takes over its read end and closes it in collect. The parent's copies of the
    // write ends close when this constructor returns; otherwise the readers would never see end of
    // file.
    int outFd = out.read.release();
    int errFd = err.read.release();
    outReader_ = std::thread(&ChildProcess::collect, this, outFd, &out_);
    errReader_ = std::thread(&ChildProcess::collect, this, errFd, &err_);
}

// Escalates from closing stdin to SIGTERM and then SIGKILL. The threads are joined last, since
// destroying a joinable std::thread ends the process.
ChildProcess::~ChildProcess()
{
    closeStdin();
    if (wait(milliseconds(0)) < 0) {
        signal(SIGTERM);
        if (wait(milliseconds(15000)) < 0) {
            signal(SIGKILL);
            wait(milliseconds(60000));
        }
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void ChildProcess::collect(int fd, Collected* into)
{
    lx::UniqueFd owned(fd);
    std::string pending;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Taken once per read: a line split over two reads gets the time of the second.
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0, newline;
        std::lock_guard<std::mutex> lock(mu_);
        while ((newline = pending.find('\n', start)) != std::string::npos) {
            into->lines.push_back({now, pending.substr(start, newline - start)});
            start = newline + 1;
        }
        // Keeps only the unfinished tail: "ab\ncd" stores "ab" and leaves "cd" for the next read.
        pending.erase(0, start);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    // A last line without a newline is stored before ended is set, under the same lock, so a
    // waiter cannot see the end and miss it.
    if (!pending.empty()) into->lines.push_back({Clock::now(), pending});
    into->ended = true;
    changed_.notify_all();
}

// A pipe may take only part of the text, hence the loop. With SIGPIPE ignored, a child that has
// closed its stdin shows up as false.
bool ChildProcess::writeStdin(const std::string& text)
{
    size_t done = 0;
    while (stdin_.get() >= 0 && done < text.size()) {
        ssize_t n = write(stdin_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

void ChildProcess::closeStdin() { stdin_.reset(); }

// Returns the index of the first match at or after from, or -1 at end of output or timeout. match
// runs with mu_ held, so it must not call lines or waitForLine.
long ChildProcess::waitForLine(Stream stream, size_t from,
                               const std::function<bool(const std::string&)>& match, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    Collected& c = stream == Stream::kOut ? out_ : err_;
    std::unique_lock<std::mutex> lock(mu_);
    size_t next = from;
    for (;;) {
        for (; next < c.lines.size(); ++next)
            if (match(c.lines[next].text)) return static_cast<long>(next);
        if (c.ended) return -1;
        // Lines that arrived together with the timeout are still checked in one more round.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == c.lines.size())
            return -1;
    }
}

std::vector<OutputLine> ChildProcess::lines(Stream stream) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return stream == Stream::kOut ? out_.lines : err_.lines;
}

void ChildProcess::signal(int number)
{
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (number != 0 && !reaped_ && pid_ > 0) kill(pid_, number);
}

int ChildProcess::wait(milliseconds timeout)
{
    if (reaped_) return status_;
    if (pidfd_.get() >= 0) {
        struct pollfd p {pidfd_.get(), POLLIN, 0};
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            // The remaining time is computed anew after EINTR, and clamped because a negative
            // timeout would make poll wait forever.
            int rc = poll(&p, 1, static_cast<int>(left < 0 ? 0 : left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return -1;
            break;
        }
    }
    int status = 0;
    pid_t done = waitpid(pid_, &status, pidfd_.get() >= 0 ? 0 : WNOHANG);
    if (done != pid_) return -1;
    reaped_ = true;
    // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

int runProgram(const std::vector<std::string>& argv, std::string* output, milliseconds timeout,
               const ChildProcess::Env& env)
{
    ChildProcess child(argv, env);
    child.closeStdin();
    int status = child.wait(timeout);
    // On timeout output stays untouched, and the destructor stops the child.
    if (status < 0) return -1;
    // The readers end with the child's streams.
    child.waitForLine(Stream::kOut, 0, [](const std::string&) { return false; }, timeout);
    if (output != nullptr) {
        output->clear();
        for (const OutputLine& line : child.lines(Stream::kOut)) *output += line.text + "\n";
    }
    return status;
}

}  // namespace lxfb_e2e
